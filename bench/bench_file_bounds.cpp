// SPDX-License-Identifier: GPL-3.0-or-later
// How long a huge file takes to be decided, and how much of it is read, for every registered
// extension: 4 GiB of zeros, and a small good image of the format followed by a 4 GiB hole. Both
// are sparse files, so the figures are those of reading, not of the disk.

#include "codecs/Formats.h"
#include "codectest/BytesRead.h"
#include "codectest/ExtensionFixtures.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One shifted left by 30 is one GiB, so this is 4,294,967,296 bytes, one past the largest 32-bit
// unsigned value.
constexpr std::uint64_t HugeSize = std::uint64_t {4} << 30;

// Reads a fixture whole from FIXTURE_DIR, inflating names that end in .gz through zlib in 64 KiB
// pieces; a file that cannot be opened yields an empty vector.
Bytes fixture(const std::string &name)
{
    const fs::path path = fs::path(FIXTURE_DIR) / name;
    if (!name.ends_with(".gz")) {
        std::ifstream stream(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(stream), {});
    }
    Bytes bytes;
    gzFile file = gzopen(path.c_str(), "rb");
    std::vector<std::uint8_t> buffer(65536);
    // gzread returns zero at the end and a negative count on error, and either ends the loop with
    // the bytes gathered so far.
    for (int read = 0;
         file && (read = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0;)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + read);
    if (file)
        gzclose(file);
    return bytes;
}

// Writes the start bytes, then extends the file to HugeSize; the extension is a hole that reads
// back as zeros without taking disk blocks, and an empty start gives 4 GiB of zeros.
fs::path hugeFile(const fs::path &folder, const std::string &name, const Bytes &start)
{
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(start.data()),
            static_cast<std::streamsize>(start.size()));
    fs::resize_file(path, HugeSize);
    return path;
}

void decide(benchmark::State &state, const fs::path &path)
{
    std::uint64_t read = 0;
    for (auto _ : state) {
        // The shared read counter is sampled around each load, so only this decision's reads are
        // summed.
        const std::uint64_t before = codectest::bytesRead();
        try {
            // A rejected file throws, and that rejection is itself the decision being timed.
            benchmark::DoNotOptimize(codecs::StandardFormats().LoadFromFile(path));
        } catch (const std::exception &) { }
        read += codectest::bytesRead() - before;
    }
    // kAvgIterations divides the total by the iteration count, giving MiB read per decision.
    state.counters["read_MiB"] = benchmark::Counter(
        static_cast<double>(read) / (1 << 20), benchmark::Counter::kAvgIterations);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB and is the process's peak so far, so it also covers earlier
    // benchmarks in the run.
    state.counters["peak_RSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern then names the folder it created.
    std::string pattern = (fs::temp_directory_path() / "clipstow-bounds-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path folder = pattern;
    for (const codectest::ExtensionFixture &row : codectest::extensionFixtures) {
        const std::string extension = row.extension;
        const fs::path zeros = hugeFile(folder, "zeros." + extension, {});
        const fs::path hole = hugeFile(folder, "hole." + extension, fixture(row.fixture));
        // The lambdas copy their paths because the loop's locals are gone by the time the
        // benchmarks run.
        benchmark::RegisterBenchmark(("zeros/" + extension).c_str(),
            [zeros](benchmark::State &state) { decide(state, zeros); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("image+hole/" + extension).c_str(),
            [hole](benchmark::State &state) { decide(state, hole); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removal happens only after every benchmark has finished.
    fs::remove_all(folder);
    return 0;
}
