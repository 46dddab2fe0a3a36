/*
 * Runs programs for the client tests and turns emulator state into text they can use. RunProgram
 * starts a child with its output sent to files in a temporary directory, waits for it, then loads
 * those files into the result; RunVantrell goes through it with fixed namespace options.
 * KubeconfigWithUser only builds text, which a caller must store, for instance with WriteFile,
 * before a program can read it.
 */
#include "tests/testutil/harness.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrell::k8stest {

// The mode is set after the content is written, so even a read-only mode works and the umask has
// no say in the result.
void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

namespace {
// A file that can't be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  TempDir dir;
  const std::string out_path = dir.File("stdout"), err_path = dir.File("stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Files, unlike pipes, can't fill up and stall the child, so waiting for it is enough and
  // nothing has to be read meanwhile.
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_entries;
  if (!env.contains("PATH")) env_entries.push_back("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  for (const auto& [k, v] : env) env_entries.push_back(k + "=" + v);
  // Both arrays point into the strings of argv and env_entries, so env_entries must be complete
  // before this; a later push_back could leave the pointers dangling.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_entries) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself. On failure exit_code keeps its initial -1.
  if (rc != 0) {
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as 128 plus its number, so signal 9 gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(out_path);
  r.err = Slurp(err_path);
  return r;
}

RunResult RunVantrell(const std::map<std::string, std::string>& env) {
  return RunProgram({VANTRELL_PATH, "--fn-pod-namespace=korvane-function", "--envbuilder-namespace=korvane-builder"},
                    env);
}

std::vector<std::string> RequestLines(const emulator::Emulator& emu) {
  std::vector<std::string> out;
  for (const auto& r : emu.Requests()) out.push_back(r.method + " " + r.path);
  return out;
}

std::string KubeconfigWithUser(const emulator::Emulator& emu, const std::string& user_yaml) {
  std::string y = "apiVersion: v1\nkind: Config\nclusters:\n- name: emu\n  cluster:\n    server: " + emu.url() +
                  "\n    certificate-authority: " + emu.ca_file() + "\nusers:\n- name: u\n  user:\n";
  // A non-empty user_yaml must end in a line feed, since "contexts:" follows directly.
  y += user_yaml.empty() ? "    {}\n" : user_yaml;
  y += "contexts:\n- name: c\n  context:\n    cluster: emu\n    user: u\ncurrent-context: c\n";
  return y;
}

}  // namespace vantrell::k8stest
