// A service program on the bare frame, for the frame's tests. Its work appends what happens
// to "C:\frame.txt" of the machine root: "execute", "tick N" every 50 ms while it runs,
// "end" when the global event "FrameTestEnd" is set (the worker then ends by itself) and
// "stopped" when the service stops it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/sys/sync.h"
#include "platform/drives/drives.h"
#include "service/host/nt_service.h"
#include "service/host/service_error.h"

namespace {

class TFrameTestService : public nv::TNTService {
public:
    TFrameTestService() : TNTService("NvFrameTest", "Norvane Frame Test") {}

protected:
    void Execute() override {
        nv::TGlobalEvent end("FrameTestEnd");
        Record("execute");
        int ticks = 0;
        while (Terminated(50)) {
            Record("tick " + std::to_string(++ticks));
            if (end.Wait(0)) {
                Record("end");
                return;
            }
        }
        Record("stopped");
    }

private:
    static void Record(const std::string& line) {
        auto host = win::DrivePathToHost("C:\\frame.txt");
        if (!host) return;
        std::ofstream out(*host, std::ios::app);
        out << line << '\n';
    }
};

}  // namespace

int main(int argc, char** argv) {
    try {
        TFrameTestService service;
        service.Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const nv::EServiceError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
