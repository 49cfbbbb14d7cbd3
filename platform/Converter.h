#pragma once

#include <string>

// The JPEG converter lives in the working folder under its stored name "jcv.rlx" and is
// renamed to "jcv.exe" while Ombrelix runs there (the window and the headless service
// alike), then back at exit.
constexpr const char* ConverterStoredName = "jcv.rlx";
constexpr const char* ConverterRunName = "jcv.exe";

// Where the converter is started from: "jcv.exe" of the working folder when there is one,
// else the installed one (../libexec/ombrelix/jcv.exe beside the program), else the one
// beside the program (the build tree). The bare name when none is there.
std::string ConverterPath();

// "jcv.rlx" -> "jcv.exe" in the current folder, made executable (the installer writes the
// stored file as data). Nothing when "jcv.exe" is already there. True when renamed.
bool MakeConverterRunnable();
// "jcv.exe" -> "jcv.rlx", unless "jcv.rlx" is already there.
bool StoreConverter();
