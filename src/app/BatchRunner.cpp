// The batch runner: "@file" runs each line of the file as a command line,
// each with its own results log and printout followed by an empty line.
#include "app/BatchRunner.h"

#include <cstdio>
#include <cstring>

#include "app/Dispatcher.h"
#include "app/ResultsPrinting.h"
#include "core/PathHelpers.h"
#include "os/Assert.h"
#include "results/ResultsLog.h"
#include "ryn/File.h"

namespace {

constexpr int kLineBufferSize = kBatchLineMax + 1;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Only line-end characters: what is left of a line whose text just filled the buffer.
bool IsOnlyLineEnd(const char* text) {
    if (!*text) return false;
    for (; *text; ++text)
        if (!IsLineEnd(*text)) return false;
    return true;
}

// Reads one line into `buffer`. A line whose text does not fit is read to its
// end and reported as too long, so that it is never split into two command lines.
bool ReadBatchLine(Ryn::File& file, char* buffer, bool* tooLong) {
    *tooLong = false;
    file.ReadLine(buffer, kLineBufferSize, 0);
    size_t length = std::strlen(buffer);
    if (length < kBatchLineMax || IsLineEnd(buffer[length - 1])) return true;
    char rest[kLineBufferSize];
    bool first = true;
    while (!file.Eof()) {
        file.ReadLine(rest, kLineBufferSize, 0);
        size_t n = std::strlen(rest);
        if (!(first && IsOnlyLineEnd(rest))) *tooLong = true;
        first = false;
        if (n == 0 || IsLineEnd(rest[n - 1])) break;
    }
    return true;
}

void PrintAndEnd(ResultsLog& log) {
    PrintResultsLog(log);
    std::fputc('\n', stdout);
}

}  // namespace

BatchLine SplitBatchLine(const std::string& rawLine, const std::string& programPath) {
    BatchLine result;
    result.args.assign(kBatchArgMax, std::string());
    result.args[0] = programPath;

    // The line ends at its first CR or LF after the first character, which is
    // never examined.
    std::string line = rawLine.substr(0, std::strlen(rawLine.c_str()));
    for (size_t i = 1; i < line.size(); ++i) {
        if (IsLineEnd(line[i])) {
            line.resize(i);
            break;
        }
    }

    std::string work = (!line.empty() && line[0] == ' ') ? line : " " + line;
    work += ' ';

    constexpr size_t kNone = std::string::npos;
    size_t start = kNone;
    bool quoted = false;
    auto addArgument = [&](size_t end) {
        // An argument is open: a blank or an opening quote began it.
        KORVEX_ASSERT(start != kNone && start <= end);
        if (static_cast<size_t>(result.argc) < kBatchArgMax)
            result.args[static_cast<size_t>(result.argc++)] = work.substr(start, end - start);
    };
    for (size_t i = 0; i < work.size(); ++i) {
        char c = work[i];
        if (c == '"') {
            if (!quoted) {
                start = i + 1;
                quoted = true;
            } else {
                addArgument(i);
                quoted = false;
                start = kNone;
            }
        } else if (c == ' ' && !quoted) {
            // A blank ends the current argument and also starts the next one.
            if (start != kNone) addArgument(i);
            start = i + 1;
        }
    }
    return result;
}

bool IsSkippedBatchLine(const BatchLine& line) {
    KORVEX_ASSERT(line.argc >= 1 && size_t(line.argc) <= line.args.size());
    const std::string& last = line.args[static_cast<size_t>(line.argc - 1)];
    return !last.empty() && (last[0] == '\r' || last[0] == '\n' || last[0] == ' ');
}

int RunBatchFile(EngineObjects& engine, const std::string& programPath, const std::string& userFolder,
                 const std::string& fileName, bool* missing) {
    *missing = false;
    // The file name is a path argument: it is taken from where the user stood.
    std::string path = IsAbsolutePath(fileName.c_str()) ? fileName : userFolder + "/" + fileName;
    if (Ryn::File::Exists(path.c_str()) != 0) {
        std::fprintf(stderr, "-The file \"%s\" does not exist, please specify a valid filename\n", fileName.c_str());
        *missing = true;
        return kExitFailure;
    }

    Ryn::File file;
    file.Open(path.c_str(), Ryn::File::kRead);
    int exitCode = kExitSuccess;
    char buffer[kLineBufferSize];
    do {
        bool tooLong = false;
        ReadBatchLine(file, buffer, &tooLong);
        if (tooLong) {
            ResultsLog log;
            Ryn::AnsiString text;
            text.Setf("The batch line is longer than %zu characters and was not run.", kBatchLineMax);
            log.AddMessage(Severity::Error, KorvexPropertyPtr(), text);
            exitCode = kExitFailure;
            PrintAndEnd(log);
            continue;
        }
        BatchLine line = SplitBatchLine(buffer, programPath);
        if (IsSkippedBatchLine(line)) continue;

        std::vector<char*> argv;
        argv.reserve(kBatchArgMax + 1);
        for (std::string& arg : line.args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        ResultsLog log;
        if (DispatchCommandGuarded(log, engine, line.argc, argv.data()) != 0) exitCode = kExitFailure;
        PrintAndEnd(log);
    } while (!file.Eof());
    file.Close();
    return exitCode;
}
