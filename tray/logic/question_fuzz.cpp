// The question parser and the desk's handling of any message the pipe may carry: no crash,
// fields never longer than the cap, and every question answered or queued.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tray/logic/question_desk.h"
#include "tray/logic/silent_tray_view.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

class CountingSink : public nv::AnswerSink {
public:
    void SendAnswer(const std::string&, const std::string& answer) override {
        Check(answer == "protect" || answer == "ignore");
        ++answers;
    }
    int answers = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    nv::ParsedQuestion parsed = nv::ParseQuestion(text);
    Check(parsed.data.qid.size() <= nv::kMaxQuestionField);
    Check(parsed.data.file.name.size() <= nv::kMaxQuestionField);
    Check(parsed.data.isDelete == ((parsed.data.action & 1) != 0));

    // Deny mode answers every message at once, without statistics or windows.
    nv::SilentTrayView view;
    nv::DeskContext context;
    context.mode = [] { return 3; };
    context.now = [] { return 45000.5; };
    nv::TQuestionDesk desk(view, context);
    CountingSink sink;
    desk.HandleQuestion(text, &sink);
    Check(sink.answers == 1);
    Check(desk.QueueLength() == 0);
    (void)desk.BuildModel(parsed.data);
    return 0;
}
