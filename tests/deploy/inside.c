/* The image test's view from inside the container: checks the settings the hook's Job gives
 * its container, then executes the program in the same process, so that the program runs
 * with exactly what was checked. Built static: the image has no libraries for it.
 *
 *   inside UID GID MEMORY_BYTES CPU_MILLIS -- PROGRAM [ARG]...
 *
 * Prints one line "image-test-inside: ..." on stderr; exits 125 when a setting is not what
 * the Job asks for. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int failures;

static void fail(const char *what) {
  fprintf(stderr, "image-test-inside: FAILED: %s\n", what);
  ++failures;
}

/* The first line of `path` that starts with `key`, value after it; empty when absent. */
static void status_field(const char *key, char *out, size_t size) {
  char line[512];
  out[0] = 0;
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, key, strlen(key)) == 0) {
      const char *v = line + strlen(key);
      while (*v == ' ' || *v == '\t') ++v;
      snprintf(out, size, "%s", v);
      out[strcspn(out, "\n")] = 0;
      break;
    }
  }
  fclose(f);
}

/* The first number in a file, or -2 when it cannot be read; "max" reads as -1. */
static long long read_number(const char *path, long long *second) {
  char text[128] = {0};
  FILE *f = fopen(path, "r");
  if (!f) return -2;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  if (second) *second = -2;
  if (strncmp(text, "max", 3) == 0) {
    if (second) *second = strtoll(text + 3, NULL, 10);
    return -1;
  }
  char *end = NULL;
  long long v = strtoll(text, &end, 10);
  if (second && end && *end == ' ') *second = strtoll(end, NULL, 10);
  return v;
}

int main(int argc, char **argv) {
  if (argc < 7 || strcmp(argv[5], "--") != 0) {
    fprintf(stderr, "usage: inside UID GID MEMORY_BYTES CPU_MILLIS -- PROGRAM [ARG]...\n");
    return 2;
  }
  const uid_t want_uid = (uid_t)strtoul(argv[1], NULL, 10);
  const gid_t want_gid = (gid_t)strtoul(argv[2], NULL, 10);
  const long long want_memory = strtoll(argv[3], NULL, 10);
  const long long want_cpu_millis = strtoll(argv[4], NULL, 10);

  if (getuid() != want_uid || geteuid() != want_uid) fail("user");
  if (getgid() != want_gid || getegid() != want_gid) fail("group");
  gid_t groups[64];
  int ngroups = getgroups(64, groups);
  for (int i = 0; i < ngroups; ++i)
    if (groups[i] != want_gid) fail("supplementary groups");

  /* No capability in any set, and no way to gain one. */
  static const char *const sets[] = {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"};
  char caps[128] = "";
  for (size_t i = 0; i < sizeof sets / sizeof *sets; ++i) {
    char value[64];
    status_field(sets[i], value, sizeof value);
    if (strspn(value, "0") != strlen(value) || value[0] == 0) fail(sets[i]);
    snprintf(caps + strlen(caps), sizeof caps - strlen(caps), "%s%s=%s", i ? " " : "", sets[i], value);
  }
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) fail("no_new_privs");

  /* The root file system: mounted read-only, nothing can be created in it. */
  struct statvfs vfs;
  if (statvfs("/", &vfs) != 0 || !(vfs.f_flag & ST_RDONLY)) fail("root not mounted read-only");
  static const char *const probes[] = {"/image-test-probe", "/etc/image-test-probe",
                                       "/usr/local/bin/image-test-probe", "/tmp/image-test-probe"};
  for (size_t i = 0; i < sizeof probes / sizeof *probes; ++i) {
    int fd = open(probes[i], O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(probes[i]);
      fail(probes[i]);
    }
  }
  if (mkdir("/tmp", 0700) == 0) fail("mkdir /tmp");

  /* Memory and CPU limits of the container's cgroup (v2, else v1). */
  long long period = -2;
  long long memory = read_number("/sys/fs/cgroup/memory.max", NULL);
  long long quota = read_number("/sys/fs/cgroup/cpu.max", &period);
  if (memory == -2) memory = read_number("/sys/fs/cgroup/memory/memory.limit_in_bytes", NULL);
  if (quota == -2) {
    quota = read_number("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", NULL);
    period = read_number("/sys/fs/cgroup/cpu/cpu.cfs_period_us", NULL);
  }
  if (memory != want_memory) fail("memory limit");
  if (quota <= 0 || period <= 0 || quota * 1000 / period != want_cpu_millis) fail("cpu limit");

  fprintf(stderr,
          "image-test-inside: uid=%u gid=%u groups=%d %s no_new_privs=%d root=%s memory=%lld cpu=%lld/%lld\n",
          (unsigned)getuid(), (unsigned)getgid(), ngroups, caps, prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0),
          (vfs.f_flag & ST_RDONLY) ? "read-only" : "writable", memory, quota, period);
  if (failures) return 125;
  execv(argv[6], argv + 6);
  fprintf(stderr, "image-test-inside: cannot execute %s: %s\n", argv[6], strerror(errno));
  return 126;
}
