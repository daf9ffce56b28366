/*
 * Turns the command line (without the program name) into toolbar options and runs the toolbar app
 * with them. A command line that does not parse prints the parser's error and the usage, and exits
 * with status 2.
 */
#include <iostream>

#include "platform/toolbar/toolbar_app.h"

int main(int argc, char** argv) {
    std::string error;
    auto options = win::ParseToolbarArgs(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << "tvtoolbar: " << error << "\n"
                  << "usage: tvtoolbar [--headless] [--profile DIR] [--data DATADIR] [--host-rules RULES] "
                     "[--snapshot OUTDIR] [--plugin FILE=CLSID]... URL\n";
        return 2;
    }
    return win::RunToolbarApp(*options);
}
