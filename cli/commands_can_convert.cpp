// velsa can convert: a CAN log written again in the format its output's extension names.
#include "can/log/can_log.h"
#include "can/log/log_writer.h"
#include "cli/commands.h"
#include "platform/file_replacement.h"
#include "platform/utf8.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace velsa::cli {

namespace {

namespace fs = std::filesystem;

} // namespace

int cmdCanConvert(const Options& o, Io& io, const std::string& in, const std::string& out, bool force) {
    const auto format = can::logFormatOfOutput(out);
    if (!format)
        throw Failure(BadInput,
                      out + ": no log format has that extension (" + can::kLogOutputExtensions + ")");
    const fs::path inPath = fileArgument(in);
    const fs::path outPath = fileArgument(out);
    std::error_code ec;
    // The same file under any spelling: a link, a hard link, "sub/../IN".
    if (fs::exists(outPath, ec) && fs::equivalent(inPath, outPath, ec))
        throw Failure(BadInput, out + ": is the log being converted");
    if (fs::is_directory(outPath, ec))
        throw Failure(BadInput, out + ": is a folder");
    if (fs::exists(fs::symlink_status(outPath, ec)) && !force)
        throw Failure(BadInput, out + ": exists (--force replaces it)");

    can::CanLog log;
    if (!log.open(in))
        throw Failure(BadInput, log.error());
    const std::string skipped = can::describeSkipped(log.skipped());
    if (!skipped.empty() && !o.quiet)
        io.err << "velsa: " << in << ": " << skipped << '\n';

    platform::FileReplacement file;
    if (!file.open(outPath))
        throw Failure(BadInput, out + ": " + file.error());
    const auto writer = can::makeLogFormatWriter(*format);
    const auto writeFailed = [&] { return Failure(BadInput, out + ": " + std::strerror(errno)); };
    if (!writer->begin(file.stream(), log.firstTimeUs(), log.channels()))
        throw writeFailed();
    std::uint64_t written = 0;
    can::LogFrame frame;
    while (log.next(frame)) {
        if (!writer->write(frame))
            throw writeFailed();
        ++written;
    }
    if (!log.error().empty())
        throw Failure(BadInput, log.error());
    if (!writer->finish())
        throw writeFailed();
    if (!file.commit(force))
        throw Failure(BadInput, out + ": " + file.error());
    if (!log.cutShort().empty())
        io.err << "velsa: " << in << ": " << log.cutShort() << "; the frames before the cut are written\n";
    io.err << written << " frames written to " << out << '\n';
    return Success;
}

} // namespace velsa::cli
