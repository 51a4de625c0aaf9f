// The firmware and sound updates: the window's flows without the boxes, through the same upload cursor.
#include "cli/commands.h"
#include "cli/device_session.h"
#include "cli/output.h"
#include "cli/progress.h"

#include "updates/images.h"
#include "updates/upload.h"

#include <ostream>
#include <span>

namespace velsa::cli {

namespace {

// The window's timers: the next fragment 1 ms (firmware) or 10 ms (sound) after the last one's
// acknowledgement. A controller may rely on that pause.
constexpr int kFirmwarePaceMs = 1;
constexpr int kSoundPaceMs = 10;

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs the upload to its end. Returns normally only when the controller confirmed the commit.
void runUpload(updates::Upload& upload, DeviceSession& session, const Options& o, Io& io, int paceMs) {
    Progress progress(io.err, io.errIsTerminal, o.quiet, upload.fragmentCount());
    progress.update(0, 0);
    while (!upload.finished()) {
        const auto r = upload.step(session.device());
        switch (r.step) {
        case updates::Upload::Step::FragmentSent:
            progress.update(upload.fragmentsSent(), static_cast<long long>(upload.cursor()));
            // Ctrl-C takes effect between fragments, so nothing is left half-sent; once every byte is
            // out the commit follows.
            if (!upload.allSent() && sleepInterruptibly(paceMs)) {
                progress.finish();
                throw Failure(DeviceFailed, "interrupted after " + std::to_string(upload.fragmentsSent()) +
                                                " of " + std::to_string(upload.fragmentCount()) +
                                                " fragments; the update is incomplete");
            }
            break;
        case updates::Upload::Step::FragmentFailed:
            progress.finish();
            throw Failure(DeviceFailed, "fragment " + std::to_string(upload.fragmentsSent() + 1) + " of " +
                                            std::to_string(upload.fragmentCount()) + " at offset " +
                                            std::to_string(upload.cursor()) + ": " +
                                            session.describe(r.result) + "; the update is incomplete");
        case updates::Upload::Step::CommitFailed:
            progress.finish();
            throw Failure(DeviceFailed, "the controller did not confirm the update's length and CRC (" +
                                            session.describe(r.result) + ")");
        case updates::Upload::Step::Committed:
            break;
        }
    }
    progress.finish();
}

} // namespace

int cmdFirmwareUpdate(const Options& o, Io& io, const FirmwareUpdateArgs& a) {
    // The image is checked before the controller is asked anything.
    std::string fileBytes;
    std::span<const std::uint8_t> resource = updates::builtInFirmware();
    if (!a.image.empty()) {
        fileBytes = readWholeFile(a.image);
        resource = bytesOf(fileBytes);
    }
    std::string error;
    const auto image = updates::makeFirmwareImage(resource, &error);
    if (!image)
        throw Failure(BadInput, (a.image.empty() ? std::string("built-in image") : a.image) + ": " + error);

    installInterruptHandler();
    DeviceSession session(resolvePort(o));
    const VersionParts controller = session.readVersion();
    VersionRecord record{};
    controller.version.copy(record.version, sizeof record.version - 1);
    if (updates::controllerUpToDate(record, *image) && !a.force)
        throw Failure(Declined, "the controller already has version " + toTerminal(controller.version) +
                                    ", not older than the image's " + toTerminal(image->info.version) +
                                    "; nothing was sent (--force updates anyway)");

    // The update may reset the controller's settings: keep a copy first.
    if (!a.noBackup)
        backupBeforeUpdate(session, io);
    if (const int r = session.device().beginFirmwareUpdate(); r < 0)
        throw Failure(DeviceFailed, "the controller did not begin the update: " + session.describe(r));
    auto upload = updates::Upload::firmware(*image);
    runUpload(upload, session, o, io, kFirmwarePaceMs);
    io.err << "firmware updated to " << toTerminal(image->info.version) << '\n';
    return Success;
}

int cmdSoundUpdate(const Options& o, Io& io, const std::string& imageFile) {
    std::string fileBytes;
    std::span<const std::uint8_t> sound = updates::builtInSound();
    if (!imageFile.empty()) {
        fileBytes = readWholeFile(imageFile);
        sound = bytesOf(fileBytes);
        if (auto problem = updates::checkSoundImage(sound))
            throw Failure(BadInput, imageFile + ": " + *problem);
    } else if (sound.size() < updates::kSoundHeaderSize) {
        throw Failure(BadInput, "built-in image: the sound image is missing its header");
    }

    installInterruptHandler();
    DeviceSession session(resolvePort(o));
    if (const int r = session.device().beginWaveUpdate(); r < 0)
        throw Failure(DeviceFailed, "the controller did not begin the update: " + session.describe(r));
    auto upload = updates::Upload::sound(sound);
    runUpload(upload, session, o, io, kSoundPaceMs);
    io.err << "sound data written\n";
    return Success;
}

} // namespace velsa::cli
