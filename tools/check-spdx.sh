#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file (C and C++, CMake, shell, Python, JavaScript) names its licence in an
# SPDX-License-Identifier line within its first five lines. Lists each file that does not and
# fails; with --add, writes the line into those files instead (after a #! line, where there is one).
set -euo pipefail
cd "$(dirname "$0")/.."
readonly identifier='SPDX-License-Identifier: GPL-3.0-or-later'

add=0
if [[ ${1:-} == --add ]]; then
    add=1
elif (($#)); then
    echo "usage: $0 [--add]" >&2
    exit 2
fi

# The comment that starts a line in the file's language; nothing for a file that is not source.
comment_of() {
    case "${1##*/}" in
    *.c | *.cpp | *.h | *.js) echo '//' ;;
    *.cmake | CMakeLists.txt | *.sh | *.py) echo '#' ;;
    *.*) ;;
    *) # Scripts without an extension, known by their first line.
        if head -n 1 "$1" | grep -Eq '^#!.*(sh|bash|python3?)$'; then echo '#'; fi ;;
    esac
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files)
else
    files=$(find . -path ./.git -prune -o -path './build*' -prune -o -type f -print | sed 's|^\./||')
fi

missing=0
while IFS= read -r file; do
    [[ -f $file && ! -L $file ]] || continue
    comment=$(comment_of "$file")
    [[ -n $comment ]] || continue
    head -n 5 "$file" | grep -qF "$identifier" && continue
    if ((add)); then
        line="$comment $identifier"
        if head -n 1 "$file" | grep -q '^#!'; then
            sed -i "1a $line" "$file"
        else
            sed -i "1i $line" "$file"
        fi
    else
        echo "no '$identifier' in the first 5 lines: $file" >&2
        missing=1
    fi
done <<<"$files"
exit $missing
