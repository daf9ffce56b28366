// A stand-in for the protection service's side of "\NV_Prot_Port": it connects through the
// filter manager's user side, records every question the driver sends and answers each by
// the current policy.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/nv_prot_wire.h"
#include "platform/fltmgr/user/fltuser.h"

namespace nvprot::test {

struct Question {
    uint32_t replyLength = 0;  // from the filter manager's header
    std::u16string name;       // NameLength bytes of the name
    uint32_t nameLength = 0;
    uint32_t processId = 0;
    uint32_t userHash = 0;
    uint32_t action = 0;
    bool reservedZero = false;  // every reserved field and the bytes after the name are 0
};

enum class Policy {
    Allow,
    Deny,
    Hold,  // keep the question unanswered (until the port is closed)
};

class FakeService {
public:
    FakeService() = default;
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // The HRESULT of FilterConnectCommunicationPort; S_OK starts the reader.
    win::HRESULT Connect();
    // Closes the port; a held question ends unanswered.
    void Disconnect();

    void SetPolicy(Policy policy);
    // Decides each question by its content instead (until cleared with an empty function).
    void SetDecider(std::function<Policy(const Question&)> decider);
    std::vector<Question> Questions();
    size_t QuestionCount();
    // Waits until `count` questions have arrived.
    void WaitForQuestions(size_t count);

    // FilterSendMessage of raw bytes (a user command); its HRESULT.
    win::HRESULT Send(const void* data, size_t size);
    win::HANDLE port() const { return port_; }

private:
    void ReadLoop();

    win::HANDLE port_ = win::INVALID_HANDLE_VALUE;
    std::thread reader_;
    std::mutex lock_;  // guards policy_, decider_, questions_
    std::condition_variable arrived_;
    Policy policy_ = Policy::Allow;
    std::function<Policy(const Question&)> decider_;
    std::vector<Question> questions_;
};

// A user command as the service sends it: 1036 bytes, the record padded with zeros.
std::vector<uint8_t> MakeUserCommand(bool enabled, const std::string& sid, uint32_t userHash, uint8_t clientIndex);

}  // namespace nvprot::test
