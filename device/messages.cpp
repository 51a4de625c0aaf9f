/*
 * Turns messages into wire frames and received frames back into messages. Every frame written is a
 * header (the type word with its flag bit, then the payload length), the payload, then four zero
 * bytes. The plain writeTo hands a frame over only when the stream has room for all of it.
 * Settings and data-fragment messages keep a write state and a cursor, so a frame larger than the
 * stream's room goes out over several calls, each resuming where the last stopped. Received frames
 * go through createMessage, which splits off the flag bit and lets build check the payload length
 * against the type's layout before copying it.
 */
#include "device/messages.h"

#include <cstring>

#include "device/byte_buffer.h"

using morvik::io::OutputStream;
using morvik::util::ByteBuffer;

namespace morvik::kora::messages {

namespace {

// The four zero bytes that close every frame the writeTo methods send; serialize leaves them out.
constexpr std::uint8_t kZeroTrailer[kTrailerSize] = {};

// Without a NUL, find yields npos and substr keeps the whole text.
std::string_view untilNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

std::vector<std::uint8_t> u32Bytes(std::uint32_t v) {
    std::vector<std::uint8_t> bytes(4);
    ByteBuffer(bytes.data(), 4).writeU32(v);
    return bytes;
}

} // namespace

// --- AbstractMessage ---

bool AbstractMessage::put(OutputStream& out, const void* data, std::int32_t n) {
    // Any count other than n, whether short or refused, marks the message failed; the flag stays
    // set until the next frame start clears it.
    if (out.write(data, n) != n) {
        writeFailed_ = true;
        return false;
    }
    return true;
}

std::vector<std::uint8_t> AbstractMessage::serialize() const {
    const std::uint16_t size = payloadSize();
    // Example: IdInfoMessage has payloadSize 4, which gives an 8-byte vector of type word, length,
    // then the four id bytes.
    std::vector<std::uint8_t> frame(kHeaderSize + size);
    ByteBuffer buffer(frame.data(), static_cast<std::int32_t>(frame.size()));
    buffer.writeU16(typeWord());
    buffer.writeU16(size);
    // Simple messages carry no payload, so payload() is not called for them.
    if (size != 0) {
        const std::vector<std::uint8_t> body = payload();
        buffer.writeBytes(body.data(), static_cast<std::int32_t>(body.size()));
    }
    return frame;
}

bool AbstractMessage::writeTo(OutputStream& out) {
    clearWriteFailed();
    // Header, payload and trailer are checked together, so nothing is written unless the whole
    // frame fits. A 4-byte payload needs 12 bytes of room; with less, the call returns false and
    // the caller tries again later.
    if (out.room() < payloadSize() + static_cast<std::int32_t>(kHeaderSize + kTrailerSize))
        return false;
    const std::vector<std::uint8_t> frame = serialize();
    return put(out, frame.data(), static_cast<std::int32_t>(frame.size())) &&
           put(out, kZeroTrailer, kTrailerSize);
}

// --- payload messages ---

std::vector<std::uint8_t> IdInfoMessage::payload() const {
    return u32Bytes(id_);
}

std::vector<std::uint8_t> IdSetMessage::payload() const {
    return u32Bytes(id_);
}

TextMessage::TextMessage(std::string_view text) : AbstractMessage(kText) {
    text = untilNul(text);
    // The cut keeps payloadSize, the text plus its 2-byte length, within 16 bits: 65533 + 2 =
    // 65535.
    text_ = std::string(text.substr(0, kMaxText));
}

std::vector<std::uint8_t> TextMessage::payload() const {
    std::vector<std::uint8_t> bytes(payloadSize());
    ByteBuffer buffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    buffer.writeU16(static_cast<std::uint16_t>(text_.size()));
    buffer.writeBytes(text_.data(), static_cast<std::int32_t>(text_.size()));
    return bytes;
}

bool SettingsMessage::setText(std::string_view text) {
    text = untilNul(text);
    if (text.size() > kMaxText)
        return false;
    text_ = std::string(text);
    // A new text resets the write state, so a frame begun with the old text is never continued
    // with the new one.
    writeState_ = WriteState::Header;
    return true;
}

std::vector<std::uint8_t> SettingsMessage::payload() const {
    std::vector<std::uint8_t> bytes(text_.begin(), text_.end());
    // The NUL is part of the payload, which is why payloadSize counts the text plus one.
    bytes.push_back(0);
    return bytes;
}

bool SettingsMessage::writeTo(OutputStream& out) {
    // The header goes out whole or not at all, and only this step clears writeFailed.
    if (writeState_ == WriteState::Header) {
        clearWriteFailed();
        if (out.room() < static_cast<std::int32_t>(kHeaderSize))
            return false;
        std::uint8_t header[kHeaderSize];
        ByteBuffer buffer(header, sizeof header);
        buffer.writeU16(typeWord());
        buffer.writeU16(payloadSize());
        if (!put(out, header, sizeof header)) {
            writeState_ = WriteState::Header;
            return false;
        }
        cursor_ = 0;
        writeState_ = WriteState::Body;
    }
    if (writeState_ == WriteState::Body) {
        // text_.data() ends with the NUL that goes on the wire.
        const std::size_t rest = text_.size() + 1 - cursor_;
        const std::int32_t room = out.room();
        // When the rest does not fit, whatever fits is written and cursor_ advances; the call
        // returns false and the next call resumes in Body. Example: a 10-byte text has rest 11;
        // with room 4, 4 bytes go out, cursor_ becomes 4, and the next call's rest is 7.
        if (room < static_cast<std::int32_t>(rest)) {
            if (room > 0) {
                if (!put(out, text_.data() + cursor_, room)) {
                    // After a failed write, the next call starts again with a fresh header.
                    writeState_ = WriteState::Header;
                    return false;
                }
                cursor_ += static_cast<std::size_t>(room);
            }
            return false;
        }
        if (!put(out, text_.data() + cursor_, static_cast<std::int32_t>(rest))) {
            writeState_ = WriteState::Header;
            return false;
        }
        writeState_ = WriteState::Trailer;
    }
    // The trailer also goes out only whole. Without room the state stays Trailer, and the next
    // call retries just the trailer.
    if (out.room() < static_cast<std::int32_t>(kTrailerSize))
        return false;
    // The state is reset before the trailer is handed over, so the next call starts a new frame
    // whether this put succeeds or not.
    writeState_ = WriteState::Header;
    return put(out, kZeroTrailer, kTrailerSize);
}

bool DataFragmentMessage::setData(const void* data, std::size_t length) {
    // A null pointer is accepted only with length 0, which gives an empty fragment.
    if (length > kMaxData || (!data && length != 0))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    data_.assign(bytes, bytes + length);
    writeState_ = WriteState::Header;
    return true;
}

std::vector<std::uint8_t> DataFragmentMessage::payload() const {
    std::vector<std::uint8_t> bytes(payloadSize());
    ByteBuffer buffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    buffer.writeU32(offset_);
    buffer.writeU16(length());
    if (!data_.empty())
        buffer.writeBytes(data_.data(), static_cast<std::int32_t>(data_.size()));
    return bytes;
}

bool DataFragmentMessage::writeTo(OutputStream& out) {
    // 4 header bytes plus the 4-byte offset and the 2-byte length make 10 bytes, written as one
    // piece.
    constexpr std::int32_t kLeadSize = kHeaderSize + 6; // header, offset, length
    if (writeState_ == WriteState::Header) {
        clearWriteFailed();
        if (out.room() < kLeadSize)
            return false;
        std::uint8_t lead[kLeadSize];
        ByteBuffer buffer(lead, kLeadSize);
        buffer.writeU16(typeWord());
        buffer.writeU16(payloadSize());
        buffer.writeU32(offset_);
        buffer.writeU16(length());
        if (!put(out, lead, kLeadSize))
            return false;
        cursor_ = 0;
        // Each partial write below moves room bytes from remaining_ to cursor_.
        remaining_ = data_.size();
        writeState_ = WriteState::Body;
    }
    if (writeState_ == WriteState::Body) {
        // An empty fragment goes straight from the lead to the trailer.
        if (remaining_ != 0) {
            const std::int32_t room = out.room();
            if (room < static_cast<std::int32_t>(remaining_)) {
                if (room > 0) {
                    if (!put(out, data_.data() + cursor_, room)) {
                        writeState_ = WriteState::Header;
                        return false;
                    }
                    cursor_ += static_cast<std::size_t>(room);
                    remaining_ -= static_cast<std::size_t>(room);
                }
                return false;
            }
            if (!put(out, data_.data() + cursor_, static_cast<std::int32_t>(remaining_))) {
                writeState_ = WriteState::Header;
                return false;
            }
            remaining_ = 0;
        }
        writeState_ = WriteState::Trailer;
    }
    if (out.room() < static_cast<std::int32_t>(kTrailerSize))
        return false;
    writeState_ = WriteState::Header;
    return put(out, kZeroTrailer, kTrailerSize);
}

std::vector<std::uint8_t> CommitUpdateMessage::payload() const {
    std::vector<std::uint8_t> bytes(8);
    ByteBuffer buffer(bytes.data(), 8);
    // Size comes before CRC, the same order build reads them back in.
    buffer.writeU32(size_);
    buffer.writeU32(crc_);
    return bytes;
}

VelsaStateMessage::VelsaStateMessage(const std::uint8_t* payload) : AbstractMessage(kVelsaState) {
    // The pointer must cover 12 bytes; build checks that length is 12 before calling this.
    ByteBuffer buffer(payload, 12);
    for (auto& word : stateWords_)
        word = buffer.readU32();
}

std::vector<std::uint8_t> VelsaStateMessage::payload() const {
    std::vector<std::uint8_t> bytes(12);
    ByteBuffer buffer(bytes.data(), 12);
    for (std::uint32_t word : stateWords_)
        buffer.writeU32(word);
    return bytes;
}

// --- factory ---

namespace {

std::unique_ptr<AbstractMessage> build(std::int16_t code, const std::uint8_t* payload, std::uint16_t length) {
    // With no payload the reader gets length 0, and each payload case also tests the pointer
    // itself before reading.
    ByteBuffer in(payload, payload ? length : 0);
    switch (code) {
    // Types without a payload ignore whatever payload and length came with the frame.
    case kReqIdInfo:
        return std::make_unique<ReqIdInfoMessage>();
    case kReqVersion:
        return std::make_unique<ReqVersionMessage>();
    case kRestart:
        return std::make_unique<RestartMessage>();
    case kDiagnosticModeEnable:
        return std::make_unique<DiagnosticModeEnableMessage>();
    case kCommitUpdateAck:
        return std::make_unique<CommitUpdateAckMessage>();
    case kDataFragmentAck:
        return std::make_unique<DataFragmentAckMessage>();
    case kBeginUpdateAck:
        return std::make_unique<BeginUpdateAckMessage>();
    case kBeginFirmwareUpdate:
        return std::make_unique<BeginFirmwareUpdateMessage>();
    case kBeginWaveUpdate:
        return std::make_unique<BeginWaveUpdateMessage>();
    case kReqSettings:
        return std::make_unique<ReqSettingsMessage>();
    case kIdInfo:
        // Fixed layouts accept only their exact length.
        if (!payload || length != 4)
            return nullptr;
        return std::make_unique<IdInfoMessage>(in.readU32());
    case kIdSet:
        if (!payload || length != 4)
            return nullptr;
        return std::make_unique<IdSetMessage>(in.readU32());
    case kText: {
        if (!payload || length < 2)
            return nullptr;
        const std::uint16_t textLength = in.readU16();
        // The sum is computed as int, so a declared 65535 cannot wrap around to match. Length 7
        // with a declared 5 passes; length 6 with a declared 5 fails.
        if (length != textLength + 2)
            return nullptr;
        return std::make_unique<TextMessage>(
            std::string_view(reinterpret_cast<const char*>(payload) + 2, textLength));
    }
    case kCommitUpdate: {
        if (!payload || length != 8)
            return nullptr;
        auto message = std::make_unique<CommitUpdateMessage>();
        message->setSize(in.readU32());
        message->setCrc(in.readU32());
        return message;
    }
    case kDataFragment: {
        if (!payload || length < 6)
            return nullptr;
        const std::uint32_t offset = in.readU32();
        const std::uint16_t dataLength = in.readU16();
        if (length != dataLength + 6)
            return nullptr;
        auto message = std::make_unique<DataFragmentMessage>();
        message->setOffset(offset);
        // Here dataLength is at most 65535 - 6 = kMaxData, so setData cannot refuse it.
        message->setData(payload + 6, dataLength);
        return message;
    }
    case kSettings: {
        // A text without its NUL ends at the payload's end.
        const std::string_view text =
            payload ? std::string_view(reinterpret_cast<const char*>(payload), length) : std::string_view();
        return std::make_unique<SettingsMessage>(text);
    }
    case kReqState:
        if (!payload || length != 1)
            return nullptr;
        return std::make_unique<ReqStateMessage>(payload[0]);
    case kVelsaState:
        if (!payload || length != 12)
            return nullptr;
        return std::make_unique<VelsaStateMessage>(payload);
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<AbstractMessage> createMessage(std::uint16_t rawType, const std::uint8_t* payload,
                                               std::uint16_t length) {
    // The low 15 bits choose the type. Example: 0x800B builds an IdInfoMessage with the flag set,
    // and 0x000B builds the same message with the flag clear.
    const auto code = static_cast<std::int16_t>(rawType & 0x7FFF);
    auto message = build(code, payload, length);
    // The flag is applied only when build succeeded; an unknown or malformed frame stays null.
    if (message)
        message->setFlag((rawType & kFlagBit) != 0);
    return message;
}

} // namespace morvik::kora::messages
