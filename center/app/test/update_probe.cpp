// Stands in for a new Norvane.exe in an application package: it records the arguments it was
// started with in "update_probe.txt" of the machine root, so a test sees what the service ran.
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* root = std::getenv("NORVANE_ROOT");
    if (root == nullptr) return 2;
    std::ofstream out(std::string(root) + "/update_probe.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
    out << "\n";
    return 0;
}
