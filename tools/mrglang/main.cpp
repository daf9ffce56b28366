// mrglang: Morrigal's language packs from their source texts (see lang_source.h).
//   mrglang pack TEXTS PAGES LANGFILE OUT.cab      checks LANGFILE against the texts and
//                                                  writes the pack: info.ini, language.ini
//   mrglang ini TEXTS PAGES LANGFILE OUTDIR        the same two files into a folder
//   mrglang versions OUT [NAME=VERSION...] LANGFILE...
//                                                  the "VERSIONS_TXT" list: one line
//                                                  resource=version per language, CR LF
//   mrglang key TEXT...                            the translation key of each text
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/translator/language_pack.h"
#include "common/translator/translation_text.h"
#include "tools/mrglang/lang_source.h"

namespace fs = std::filesystem;
using namespace mrglang;

namespace {

void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

int Usage() {
    std::fprintf(stderr,
                 "usage: mrglang pack TEXTS PAGES LANGFILE OUT.cab\n"
                 "       mrglang ini TEXTS PAGES LANGFILE OUTDIR\n"
                 "       mrglang versions OUT [NAME=VERSION...] LANGFILE...\n"
                 "       mrglang key TEXT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    try {
        const std::string& cmd = args[0];
        if (cmd == "key" && args.size() >= 2) {
            for (size_t i = 1; i < args.size(); ++i) std::printf("%s\t%s\n", nv::TranslationKey(args[i]).c_str(), args[i].c_str());
            return 0;
        }
        if ((cmd == "pack" || cmd == "ini") && args.size() == 5) {
            Texts texts = ReadTexts(args[1], args[2]);
            Language lang = ReadLanguage(args[3]);
            const std::string info = InfoIni(lang);
            const std::string language = LanguageIni(texts, lang, args[3]);
            if (cmd == "ini") {
                Write(fs::path(args[4]) / "info.ini", info);
                Write(fs::path(args[4]) / "language.ini", language);
                return 0;
            }
            nv::WriteLanguagePack(args[4], info, language);
            return 0;
        }
        if (cmd == "versions" && args.size() >= 3) {
            std::string text;
            for (size_t i = 2; i < args.size(); ++i) {
                if (args[i].find('=') != std::string::npos && !fs::exists(args[i])) {
                    text += args[i] + "\r\n";
                    continue;
                }
                Language lang = ReadLanguage(args[i]);
                text += lang.header.at("Resource") + "=" + lang.header.at("Version") + "\r\n";
            }
            Write(args[1], text);
            return 0;
        }
        return Usage();
    } catch (const SourceError& e) {
        std::fprintf(stderr, "mrglang: %s\n", e.Text().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mrglang: %s\n", e.what());
    }
    return 1;
}
