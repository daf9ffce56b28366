/*
 * Plays the service's side of the port. Connect opens it with an eight-byte context and starts a
 * reader thread. ReadLoop takes each message into a fixed buffer, turns it into a Question, stores
 * it under lock_ and wakes waiters, then answers it according to the decider or the policy, except
 * under Hold. Disconnect closes the handle, which makes the pending FilterGetMessage fail and ends
 * the loop, and then joins the thread. MakeUserCommand builds the raw bytes that Send passes to
 * the driver.
 */
#include "driver/test/fake_service.h"

#include <cstring>

namespace nvprot::test {

namespace {

// What FilterGetMessage fills, as the service reads it: the 16-byte header and the driver's
// request, 2108 bytes.
constexpr size_t kMessageBytes = sizeof(win::FILTER_MESSAGE_HEADER) + sizeof(ScanRequest);
// The build breaks here if the header or ScanRequest ever changes size.
static_assert(kMessageBytes == 2108);
// alignas(8) keeps the FILTER_MESSAGE_HEADER cast at the start of the buffer aligned for its
// fields.
struct alignas(8) MessageBuffer {
    uint8_t bytes[kMessageBytes];
};

struct ReplyBuffer {
    win::FILTER_REPLY_HEADER header;
    ScanReply reply;
};

bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

FakeService::~FakeService() { Disconnect(); }

win::HRESULT FakeService::Connect() {
    // The driver's PortConnect accepts this context but does not read it.
    const uint32_t context[2] = {1, 0};
    win::HRESULT hr =
        win::FilterConnectCommunicationPort(kPortName, 0, context, sizeof(context), nullptr, &port_);
    // The reader thread starts only after the connect succeeds.
    if (win::Succeeded(hr)) reader_ = std::thread([this] { ReadLoop(); });
    return hr;
}

void FakeService::Disconnect() {
    if (port_ != win::INVALID_HANDLE_VALUE) {
        win::CloseHandle(port_);  // ends the reader's pending read
        port_ = win::INVALID_HANDLE_VALUE;
    }
    // The join must come after the close; a read still pending would block the join for good.
    if (reader_.joinable()) reader_.join();
}

void FakeService::SetPolicy(Policy policy) {
    std::lock_guard guard(lock_);
    policy_ = policy;
}

void FakeService::SetDecider(std::function<Policy(const Question&)> decider) {
    std::lock_guard guard(lock_);
    decider_ = std::move(decider);
}

std::vector<Question> FakeService::Questions() {
    std::lock_guard guard(lock_);
    return questions_;
}

size_t FakeService::QuestionCount() {
    std::lock_guard guard(lock_);
    return questions_.size();
}

void FakeService::WaitForQuestions(size_t count) {
    std::unique_lock guard(lock_);
    // The predicate handles spurious wakeups and returns at once if count has already been
    // reached; there is no time limit.
    arrived_.wait(guard, [&] { return questions_.size() >= count; });
}

win::HRESULT FakeService::Send(const void* data, size_t size) {
    win::DWORD returned = 0;
    // FilterSendMessage takes a non-const buffer; no output buffer is asked for.
    return win::FilterSendMessage(port_, const_cast<void*>(data), static_cast<win::DWORD>(size), nullptr, 0,
                                  &returned);
}

void FakeService::ReadLoop() {
    auto message = std::make_unique<MessageBuffer>();
    auto* header = reinterpret_cast<win::FILTER_MESSAGE_HEADER*>(message->bytes);
    while (true) {
        // The buffer is refilled before each read so that bytes the driver leaves unwritten stay
        // non-zero and make reservedZero false.
        std::memset(message->bytes, 0xEE, kMessageBytes);
        if (!win::Succeeded(win::FilterGetMessage(port_, header, kMessageBytes, nullptr))) return;
        ScanRequest request;
        std::memcpy(&request, message->bytes + sizeof(win::FILTER_MESSAGE_HEADER), sizeof(request));
        Question question;
        question.replyLength = header->ReplyLength;
        question.nameLength = request.NameLength;
        // The byte length is clamped to the name field and then halved into UTF-16 units;
        // NameLength 10 gives 5 units, and an odd length drops its last byte.
        size_t units = std::min<size_t>(request.NameLength, kScanNameBytes) / 2;
        question.name.assign(request.Name, units);
        question.processId = request.ProcessId;
        question.userHash = request.UserHash;
        question.action = request.Action;
        const auto* nameBytes = reinterpret_cast<const uint8_t*>(request.Name);
        // The tail check covers the name field after the last whole unit, so leftover bytes in the
        // name count against the driver too.
        question.reservedZero = request.Reserved1 == 0 && request.Reserved2 == 0 && request.Reserved3 == 0 &&
                                AllZero(request.Padding, sizeof(request.Padding)) &&
                                AllZero(request.Reserved4, sizeof(request.Reserved4)) &&
                                AllZero(nameBytes + units * 2, kScanNameBytes - units * 2);
        Policy policy;
        std::function<Policy(const Question&)> decider;
        {
            std::lock_guard guard(lock_);
            policy = policy_;
            decider = decider_;
            questions_.push_back(question);
        }
        arrived_.notify_all();
        // The decider runs outside lock_, so it can block without stalling Questions or
        // WaitForQuestions.
        if (decider) policy = decider(question);  // may wait: not under lock_
        // A held question gets no reply; the loop moves on to the next message while the driver
        // goes on waiting.
        if (policy == Policy::Hold) continue;
        ReplyBuffer reply{};
        reply.header.Status = 0;
        // Echoing MessageId lets the filter manager pair this reply with its waiting request.
        reply.header.MessageId = header->MessageId;
        reply.reply.SafeToDelete = policy == Policy::Allow ? 1 : 0;
        // 17 bytes: the header and the one answer byte.
        if (!win::Succeeded(win::FilterReplyMessage(port_, &reply.header, sizeof(win::FILTER_REPLY_HEADER) + 1))) {
            // Any failed reply ends the reader.
            return;
        }
    }
}

std::vector<uint8_t> MakeUserCommand(bool enabled, const std::string& sid, uint32_t userHash, uint8_t clientIndex) {
    // Bytes beyond sizeof(command) stay zero up to kUserCommandSentSize.
    std::vector<uint8_t> bytes(kUserCommandSentSize, 0);
    UserCommand command{};
    command.Command = kCommandSetUserState;
    command.DataLength = sizeof(UserRecord);
    command.Record.Enabled = enabled ? 1 : 0;
    // The SID is cut short so that at least one zero byte stays in the field, where the driver's
    // copy of the text stops.
    size_t length = std::min(sid.size(), sizeof(command.Record.Sid) - 1);
    command.Record.SidLength = static_cast<uint32_t>(length);
    std::memcpy(command.Record.Sid, sid.data(), length);
    command.Record.UserHash = userHash;
    command.Record.ClientIndex = clientIndex;
    std::memcpy(bytes.data(), &command, sizeof(command));
    return bytes;
}

}  // namespace nvprot::test
