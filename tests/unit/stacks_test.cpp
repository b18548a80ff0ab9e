// The memory limit of the process's cgroup, read from made-up /proc/self and
// cgroup folders laid out as cgroup v1, v2, both at once, and a container's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/stacks.h"

namespace {

namespace fs = std::filesystem;

// Lets the expected results stand beside the byte counts written into the files: 256 * MIB is the
// 268435456 of the first layout.
constexpr size_t MIB = size_t(1) << 20;
// cgroup v1 writes this for "no limit".
const char* const V1_NONE = "9223372036854771712";

// The mounts of a host whose cgroups are in their customary places.
const char* const HOST_MOUNTS =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "41 36 0:37 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// A single hierarchy with its root mounted at /sys/fs/cgroup, so the cgroup line "0::/a/b" leads
// to the folder /sys/fs/cgroup/a/b.
const char* const V2_MOUNTS = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";

// One made-up machine: the two /proc files that say where the process's cgroup is, the cgroup
// files found there, and the answer wanted.
struct Layout {
    const char* name;
    const char* cgroup;                                    // /proc/self/cgroup
    const char* mountinfo;                                 // /proc/self/mountinfo
    std::vector<std::pair<const char*, const char*>> files;   // path below the root, contents
    // In bytes; SIZE_MAX means that no limit applies.
    size_t expected;
};

// Gives each test a fresh temporary folder that plays the part of "/". The function under test
// takes that folder as its root, so the real /proc and /sys of the machine have no say in the
// result.
class CgroupLimit : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a pointer to a literal, because mkdtemp puts the chosen name
        // over the X's in place.
        char name[] = "/tmp/klyve-cgroup-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override { fs::remove_all(root_); }

    size_t limit_of(const Layout& layout) {
        // The layouts share one root, so it is emptied first; a limit file left by the layout
        // before could otherwise lower this one's result. write() makes the folders again.
        fs::remove_all(root_);
        write("/proc/self/cgroup", layout.cgroup);
        write("/proc/self/mountinfo", layout.mountinfo);
        for (const auto& [path, text] : layout.files) write(path, text);
        return cgroup_memory_limit(root_.c_str());
    }

private:
    void write(const std::string& path, const std::string& text) {
        // Joined as strings on purpose: the paths start with a slash, and the / operator of
        // fs::path would drop root_ for an absolute right-hand side and write to the real one.
        fs::path file = root_ + path;
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the contents are on file
        // before the limit is read. The added newline ends the number, as in the kernel's own
        // files.
        std::ofstream(file) << text << "\n";
    }
    std::string root_;
};

// The wanted result is the minimum along the path from the process's cgroup up to the mount. In
// the first layout a's 268435456 beats the two "no limit" values, while the smaller 1048576 under
// /elsewhere must not count. In the container layout the mount's root is /docker/x itself, so the
// cgroup's folder is /mnt/cg. With the folder /gone missing, even the 1048576 at the top is left
// out and SIZE_MAX comes back.
TEST_F(CgroupLimit, SmallestLimitOfTheCgroupAndThoseAboveIt) {
    const Layout layouts[] = {
        {"v1, the limit set above the process's own cgroup; the v2 line is not the memory controller's",
         "0::/elsewhere\n9:name=systemd:/\n4:memory:/a/b\n1:cpu:/\n", HOST_MOUNTS,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", V1_NONE},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "268435456"},
          {"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", V1_NONE},
          {"/sys/fs/cgroup/elsewhere/memory.max", "1048576"}},
         256 * MIB},
        {"v1, the own limit the smaller", "4:memory:/a/b\n", HOST_MOUNTS,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", V1_NONE},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "1073741824"},
          {"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "300000000"}},
         300000000},
        {"v2, the own cgroup limited", "0::/a/b\n", V2_MOUNTS,
         {{"/sys/fs/cgroup/a/memory.max", "max"}, {"/sys/fs/cgroup/a/b/memory.max", "536870912"}},
         512 * MIB},
        {"v2, a cgroup not handed the controller, below one limited", "0::/a/b/c\n", V2_MOUNTS,
         {{"/sys/fs/cgroup/a/memory.max", "209715200"}, {"/sys/fs/cgroup/a/b/c/cgroup.procs", ""}},
         200 * MIB},
        {"v2 in a container: its own cgroup is the top", "0::/\n", V2_MOUNTS,
         {{"/sys/fs/cgroup/memory.max", "805306368"}},
         768 * MIB},
        {"v1, a container's cgroup mounted elsewhere",
         "4:memory:/docker/x\n",
         "40 36 0:36 /docker/x /mnt/cg rw,relatime - cgroup cgroup rw,memory\n",
         {{"/mnt/cg/memory.limit_in_bytes", "1073741824"}},
         1024 * MIB},
        {"v1, no limit anywhere", "4:memory:/a\n", HOST_MOUNTS,
         {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", V1_NONE},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", V1_NONE}},
         SIZE_MAX},
        {"no memory controller", "1:cpu:/\n", HOST_MOUNTS, {}, SIZE_MAX},
        {"the cgroup's folder is missing", "0::/gone\n", V2_MOUNTS,
         {{"/sys/fs/cgroup/memory.max", "1048576"}},
         SIZE_MAX},
    };
    // EXPECT and not ASSERT, so one wrong layout doesn't hide those after it; its name is printed
    // with the failure.
    for (const Layout& layout : layouts) EXPECT_EQ(limit_of(layout), layout.expected) << layout.name;
}

}  // namespace
