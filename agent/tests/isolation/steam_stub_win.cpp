// steam_stub.exe: a stand-in for Steam in the isolation tests. Writes its
// command line (UTF-8) to the file named by VN_STEAM_STUB_OUT and exits.
#include <windows.h>

#include <cstdio>

int main() {
  wchar_t out[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"VN_STEAM_STUB_OUT", out, MAX_PATH) == 0) return 2;
  FILE* file = _wfopen(out, L"wb");
  if (file == nullptr) return 1;
  const wchar_t* line = GetCommandLineW();
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
  std::fputs(utf8, file);
  std::fclose(file);
  return 0;
}
