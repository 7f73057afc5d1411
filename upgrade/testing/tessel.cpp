// Stand-in for the browser `tessel` in upgrade tests: notes each start in
// "tessel.runs" beside itself (pid and arguments), optionally holds a file
// open, and runs until "tessel.quit" appears beside it (which it deletes) or
// it receives SIGTERM.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, on_term);
  namespace fs = std::filesystem;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path dir = self.parent_path();
  std::FILE* held = nullptr;
  {
    std::ofstream runs(dir / "tessel.runs", std::ios::app);
    runs << getpid();
    for (int i = 1; i < argc; ++i) runs << ' ' << argv[i];
    runs << '\n';
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--hold") held = std::fopen((dir / argv[i + 1]).c_str(), "rb");
  }
  const fs::path quit = dir / "tessel.quit";
  while (!g_stop) {
    std::error_code ec;
    if (fs::exists(quit, ec)) {
      fs::remove(quit, ec);
      break;
    }
    usleep(20000);
  }
  if (held) std::fclose(held);
  return 0;
}
