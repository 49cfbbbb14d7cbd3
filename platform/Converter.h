#pragma once

// The JPEG converter lives in the working folder under its stored name "jcv.rlx" and is
// renamed to "jcv.exe" while Ombrelix runs there (the window and the headless service
// alike), then back at exit.
constexpr const char* ConverterStoredName = "jcv.rlx";
constexpr const char* ConverterRunName = "jcv.exe";

// "jcv.rlx" -> "jcv.exe" in the current folder, made executable (the installer writes the
// stored file as data). Nothing when "jcv.exe" is already there. True when renamed.
bool MakeConverterRunnable();
// "jcv.exe" -> "jcv.rlx", unless "jcv.rlx" is already there.
bool StoreConverter();
