// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. The program has no settings: besides --help and --version
// everything it does is in its window, so any other argument is a mistake.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString text;     // what to print: the help or version to stdout, an error (one line) to stderr
    int exitCode = 0; // for everything but Run: 0, or 2 for a usage error
};

// arguments[0] is the program's own name.
CommandLine ParseCommandLine(const QStringList &arguments);

// The version of this build, e.g. "0.1.0".
QString ClipstowVersion();
