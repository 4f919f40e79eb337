// The settings store under faults: saves killed midway, two copies saving against each
// other, a folder that cannot be written, a full disk, a file that cannot be parsed.
//
// Saves run in child processes (store_driver, or the program itself), each with its own
// config folder, so that a kill hits the real store code in the middle of its work.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/settings_store.h"
#include "tests/faults/child_process.h"
#include "tests/faults/saves.h"

namespace pellorin::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPrompt = 10s;  // far beyond a save's few milliseconds: longer is a hang

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.flush()) << path;
}

std::vector<std::string> argsOf(const SaveValues& v) {
  return {std::to_string(v.mode),  std::to_string(v.day),   std::to_string(v.month),
          std::to_string(v.year),  std::to_string(v.hours), std::to_string(v.minutes)};
}

std::string garbage(std::size_t size = 4096) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  return bytes;
}

// A folder of its own that stands for $XDG_CONFIG_HOME.
class ConfigHome {
 public:
  ConfigHome() {
    std::string pattern = (fs::temp_directory_path() / "pellorin-faults-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directory(folder());
  }
  ~ConfigHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root() const { return root_; }
  fs::path folder() const { return root_ / "Quillmere"; }
  fs::path file() const { return folder() / "Quillmere.conf"; }
  std::string environment() const { return "XDG_CONFIG_HOME=" + root_.string(); }

 private:
  fs::path root_;
};

// Runs one save through the store driver and expects it back promptly and unharmed.
void saveThroughDriver(const ConfigHome& home, const SaveValues& values) {
  std::vector<std::string> args{"save"};
  const auto valueArgs = argsOf(values);
  args.insert(args.end(), valueArgs.begin(), valueArgs.end());
  ChildProcess driver(STORE_DRIVER, args, {home.environment()});
  EXPECT_EQ(driver.readLine(kPrompt), "saved");
  EXPECT_EQ(driver.wait(kPrompt), 0) << "the save crashed or hung";
}

// Starts the program without a screen, lets it load and tick, then ends it as a desktop
// session would (SIGTERM), which saves: it must quit promptly and cleanly.
void runProgramOnce(const ConfigHome& home) {
  ChildProcess program(PELLORIN_PROGRAM, {},
                       {home.environment(), "QT_QPA_PLATFORM=offscreen", "DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(program.wait(1500ms), std::nullopt) << "the program ended by itself";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(kPrompt), 0) << "the program crashed or hung on its way out";
}

// What the program itself would load from the folder.
std::optional<SaveValues> loadThroughStore(const ConfigHome& home) {
  class Options final : public DisplayOptions {
   public:
    bool isSelected(int index) const override { return index == mode; }
    void select(int index) override { mode = index; }
    int mode = -1;
  } options;
  PlainTargetFields fields;
  QtSettingsStore store(QString::fromStdString(home.file().string()));
  LoadSettings(store, options, fields);
  SaveValues loaded{options.mode, 0, 0, 0, 0, 0};
  int* parts[] = {&loaded.day, &loaded.month, &loaded.year, &loaded.hours, &loaded.minutes};
  for (int i = 0; i < kFieldCount; ++i) {
    const auto value = wholeInteger(fields.text(i));
    if (!value) return std::nullopt;
    *parts[i] = *value;
  }
  return loaded;
}

void removeLocks(const ConfigHome& home) {
  for (const auto& entry : fs::directory_iterator(home.folder())) {
    if (entry.path().filename().string().starts_with("Quillmere.conf.lock")) fs::remove(entry.path());
  }
}

TEST(StoreFaults, ASaveKilledAtAnyMomentLeavesTheWholeOldOrTheWholeNewFile) {
  const SaveValues first{4, 31, 12, 2026, 23, 59};
  const SaveValues second{1, 2, 3, 1999, 4, 5};
  std::string bytesOf[2];
  for (int i = 0; i < 2; ++i) {
    ConfigHome reference;
    saveThroughDriver(reference, i == 0 ? first : second);
    bytesOf[i] = readBytes(reference.file());
    ASSERT_EQ(wholeSave(bytesOf[i]), i == 0 ? first : second) << bytesOf[i];
  }

  ConfigHome home;
  saveThroughDriver(home, first);
  std::vector<std::string> args{"alternate"};
  for (const SaveValues& v : {first, second}) {
    const auto valueArgs = argsOf(v);
    args.insert(args.end(), valueArgs.begin(), valueArgs.end());
  }
  // A save takes a few milliseconds (most of it waiting for the disk); kills spread over
  // several of them hit every step: reading, locking, writing, syncing, renaming.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMicroseconds(0, 40'000);
  int kills = 0;
  int seen[2] = {0, 0};
  int locksLeft = 0;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    ChildProcess driver(STORE_DRIVER, args, {home.environment()});
    ASSERT_EQ(driver.readLine(kPrompt), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    driver.signal(SIGKILL);
    ASSERT_EQ(driver.wait(kPrompt), 128 + SIGKILL);
    ++kills;
    const std::string bytes = readBytes(home.file());
    const bool whole = bytes == bytesOf[0] || bytes == bytesOf[1];
    ASSERT_TRUE(whole) << "after a kill the file holds:\n" << bytes;
    ++seen[bytes == bytesOf[0] ? 0 : 1];
    // A lock left by the kill holds the next save up for a second (see the test below), and
    // would keep the next rounds from reaching the save: the last one is left for it.
    if (fs::exists(home.file().string() + ".lock")) {
      ++locksLeft;
      if (round + 1 < kRounds) removeLocks(home);
    }
  }
  // Both contents turn up, so the kills really fell among the saves.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);

  // Nothing a killed save left behind (its lock, its temporary file) stops the next one.
  saveThroughDriver(home, second);
  EXPECT_EQ(readBytes(home.file()), bytesOf[1]);
  std::string strays;
  for (const auto& entry : fs::directory_iterator(home.folder())) {
    if (entry.path() != home.file()) strays += " " + entry.path().filename().string();
  }
  std::printf("%d kills: %d left the first save, %d the second, %d a lock file; stray files at the end:%s\n",
              kills, seen[0], seen[1], locksLeft, strays.empty() ? " none" : strays.c_str());
}

// What a killed save can leave beside the file: QLockFile's lock, and the ".rmlock" it
// takes to remove a stale lock, each either empty (killed between creating and filling it)
// or naming an owner that is gone.
struct LeftLockRow {
  const char* name;
  std::map<std::string, std::string> files;  // suffix of the file's name -> content
};

const std::string kGoneOwner = "2147483646\nstore_driver\nelsewhere\n";

const LeftLockRow kLeftLockRows[] = {
    {"EmptyLock", {{".lock", ""}}},
    {"EmptyLockAndEmptyRemovalLock", {{".lock", ""}, {".lock.rmlock", ""}}},
    {"GoneOwnersLockAndEmptyRemovalLocks", {{".lock", kGoneOwner}, {".lock.rmlock.rmlock", ""}}},
    {"EmptyRemovalLockAlone", {{".lock.rmlock", ""}}},
};

void PrintTo(const LeftLockRow& row, std::ostream* out) { *out << row.name; }

class LeftLockTest : public ::testing::TestWithParam<LeftLockRow> {};

TEST_P(LeftLockTest, DoesNotHoldUpTheNextSave) {
  ConfigHome home;
  saveThroughDriver(home, {4, 24, 12, 2026, 18, 30});
  for (const auto& [suffix, content] : GetParam().files) writeBytes(home.file().string() + suffix, content);
  saveThroughDriver(home, {0, 1, 1, 2027, 0, 0});
  EXPECT_EQ(loadThroughStore(home), (SaveValues{0, 1, 1, 2027, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(KilledSave, LeftLockTest, ::testing::ValuesIn(kLeftLockRows),
                         [](const ::testing::TestParamInfo<LeftLockRow>& row) { return std::string(row.param.name); });

// A copy stopped in the middle of its save (^Z) keeps its lock: the other copy's save must
// give up after a while instead of waiting for it, and leave the file as it was.
TEST(StoreFaults, ALockHeldByAStoppedCopyDropsTheSaveInsteadOfHanging) {
  ConfigHome home;
  const SaveValues before{4, 24, 12, 2026, 18, 30};
  saveThroughDriver(home, before);
  const std::string lock = home.file().string() + ".lock";
  writeBytes(lock, std::to_string(::getpid()) + "\nstore_fault_tests\n\n");
  const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  saveThroughDriver(home, {0, 1, 1, 2027, 0, 0});
  EXPECT_EQ(loadThroughStore(home), before);
  ::close(held);
}

TEST(StoreFaults, TwoCopiesSavingInTurnEachFindTheirSaveReadableRightAfter) {
  ConfigHome home;
  for (int round = 0; round < 20; ++round) {
    for (int copy : {1, 2}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", copy " + std::to_string(copy));
      const SaveValues mine = hammerSave(copy, round);
      saveThroughDriver(home, mine);
      EXPECT_EQ(wholeSave(readBytes(home.file())), mine);
      EXPECT_EQ(loadThroughStore(home), mine);
    }
  }
}

TEST(StoreFaults, TwoCopiesSavingAtOnceAlwaysLeaveAWholeFileAndOneCopysLastSave) {
  constexpr int kSaves = 300;
  std::set<SaveValues> possible;
  for (int copy : {1, 2}) {
    for (int i = 0; i < kSaves; ++i) possible.insert(hammerSave(copy, i));
  }
  ConfigHome home;
  saveThroughDriver(home, hammerSave(1, 0));
  ChildProcess one(STORE_DRIVER, {"hammer", "1", std::to_string(kSaves)}, {home.environment()});
  ChildProcess two(STORE_DRIVER, {"hammer", "2", std::to_string(kSaves)}, {home.environment()});
  int reads = 0;
  std::set<int> copiesSeen;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!(one.wait(0ms) && two.wait(0ms)) && std::chrono::steady_clock::now() < deadline) {
    const std::string bytes = readBytes(home.file());
    const auto values = wholeSave(bytes);
    ASSERT_TRUE(values && possible.count(*values)) << "read " << reads << " found:\n" << bytes;
    copiesSeen.insert(values->month);
    ++reads;
  }
  ASSERT_EQ(one.wait(0ms), 0) << "copy 1 crashed or hung";
  ASSERT_EQ(two.wait(0ms), 0) << "copy 2 crashed or hung";
  EXPECT_EQ(one.readLine(kPrompt), "saved");
  EXPECT_EQ(two.readLine(kPrompt), "saved");
  EXPECT_EQ(copiesSeen, (std::set<int>{1, 2})) << "the copies did not save at the same time";

  const auto last = wholeSave(readBytes(home.file()));
  EXPECT_TRUE(last == hammerSave(1, kSaves - 1) || last == hammerSave(2, kSaves - 1));
  EXPECT_EQ(loadThroughStore(home), last);
  std::printf("%d reads during %d saves of each copy, every one whole\n", reads, kSaves);
}

// Every regular file under a folder with its bytes: what a failed save must leave alone.
std::map<fs::path, std::string> snapshot(const fs::path& root, const fs::path& except = {}) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path() != except) files[entry.path()] = readBytes(entry.path());
  }
  return files;
}

// What changed between two snapshots, one line a file; empty when nothing did.
std::string changes(const std::map<fs::path, std::string>& before, const std::map<fs::path, std::string>& after) {
  std::string lines;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end()) {
      lines += path.string() + ": gone\n";
    } else if (now->second != bytes) {
      lines += path.string() + ": " + std::to_string(now->second.size()) + " bytes, differing from the " +
               std::to_string(bytes.size()) + " it had\n";
    }
  }
  return lines;
}

bool setImmutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Fills the file system under path until a write fails for want of space, then frees the
// given number of bytes.
void fillDisk(const fs::path& filler, std::size_t leaving = 0) {
  const fs::path spare = filler.string() + ".spare";
  if (leaving > 0) writeBytes(spare, std::string(leaving, 's'));
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(512, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  fs::remove(spare);
}

class BrokenStoreTest;

// A config folder the store cannot write to. Each row breaks a folder (after a good save
// where it can) and says how to mend it; one that cannot be made here gives the reason.
struct BrokenStoreRow {
  const char* name;
  std::function<std::optional<std::string>(BrokenStoreTest&)> prepareAndBreak;
  std::function<void(BrokenStoreTest&)> mend;
};

void PrintTo(const BrokenStoreRow& row, std::ostream* out) { *out << row.name; }

class BrokenStoreTest : public ::testing::TestWithParam<BrokenStoreRow> {
 public:
  ~BrokenStoreTest() override {
    if (immutable_) setImmutable(home.folder(), false);
    if (mounted_) ::umount2(home.root().c_str(), MNT_DETACH);
  }

  // Read-only as root means immutable: root writes through permission bits.
  std::optional<std::string> makeFolderReadOnly() {
    if (::geteuid() != 0) {
      fs::permissions(home.folder(), fs::perms::owner_read | fs::perms::owner_exec);
      return std::nullopt;
    }
    if (!setImmutable(home.folder(), true)) return "this file system cannot make a folder immutable (chattr +i)";
    immutable_ = true;
    return std::nullopt;
  }
  void mendReadOnlyFolder() {
    if (immutable_) immutable_ = !setImmutable(home.folder(), false);
    fs::permissions(home.folder(), fs::perms::owner_all);
  }

  std::optional<std::string> mountSmallDisk() {
    if (::mount("tmpfs", home.root().c_str(), "tmpfs", 0, "size=256k") != 0) {
      return std::string("cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN): ") + std::strerror(errno);
    }
    mounted_ = true;
    fs::create_directory(home.folder());
    return std::nullopt;
  }
  fs::path filler() const { return home.root() / "filler"; }

  ConfigHome home;

 private:
  bool immutable_ = false;
  bool mounted_ = false;
};

constexpr SaveValues kBefore{4, 24, 12, 2026, 18, 30};
constexpr SaveValues kAfter{0, 1, 1, 2027, 0, 0};
const std::string kOlderGarbage(300, '\x01');

const BrokenStoreRow kBrokenStoreRows[] = {
    {"FolderReadOnly",
     [](BrokenStoreTest& t) {
       saveThroughDriver(t.home, kBefore);
       return t.makeFolderReadOnly();
     },
     [](BrokenStoreTest& t) { t.mendReadOnlyFolder(); }},
    {"FileIsADirectory",
     [](BrokenStoreTest& t) -> std::optional<std::string> {
       fs::create_directory(t.home.file());
       writeBytes(t.home.file() / "kept", "a file inside the folder in the way");
       return std::nullopt;
     },
     [](BrokenStoreTest& t) { fs::remove_all(t.home.file()); }},
    {"FolderIsAFile",
     [](BrokenStoreTest& t) -> std::optional<std::string> {
       fs::remove_all(t.home.folder());
       writeBytes(t.home.folder(), "a file where the folder belongs");
       return std::nullopt;
     },
     [](BrokenStoreTest& t) { fs::remove(t.home.folder()); }},
    {"DiskFull",
     [](BrokenStoreTest& t) -> std::optional<std::string> {
       if (auto reason = t.mountSmallDisk()) return reason;
       saveThroughDriver(t.home, kBefore);
       fillDisk(t.filler());
       return std::nullopt;
     },
     [](BrokenStoreTest& t) { fs::remove(t.filler()); }},
    // One block left: enough for the lock, not for the new file.
    {"DiskAlmostFull",
     [](BrokenStoreTest& t) -> std::optional<std::string> {
       if (auto reason = t.mountSmallDisk()) return reason;
       saveThroughDriver(t.home, kBefore);
       fillDisk(t.filler(), 4096);
       return std::nullopt;
     },
     [](BrokenStoreTest& t) { fs::remove(t.filler()); }},
    // The copy kept aside from an earlier unreadable file must survive a full disk too.
    {"DiskFullAndFileUnparsable",
     [](BrokenStoreTest& t) -> std::optional<std::string> {
       if (auto reason = t.mountSmallDisk()) return reason;
       // Larger than the older copy, so that removing that copy would not make room.
       writeBytes(t.home.file(), garbage(12'000));
       writeBytes(t.home.file().string() + ".bad", kOlderGarbage);
       fillDisk(t.filler());
       return std::nullopt;
     },
     [](BrokenStoreTest& t) { fs::remove(t.filler()); }},
};

TEST_P(BrokenStoreTest, ASaveThatCannotBeWrittenDestroysNothingAndTheProgramGoesOn) {
  if (auto reason = GetParam().prepareAndBreak(*this)) GTEST_SKIP() << *reason;
  const auto before = snapshot(home.root(), filler());
  ASSERT_FALSE(before.empty());

  saveThroughDriver(home, kAfter);
  EXPECT_EQ(changes(before, snapshot(home.root(), filler())), "") << "after a failed save";
  runProgramOnce(home);
  EXPECT_EQ(changes(before, snapshot(home.root(), filler())), "") << "after the program ran";

  // Once the fault is gone, the next save goes through.
  GetParam().mend(*this);
  saveThroughDriver(home, kAfter);
  EXPECT_EQ(loadThroughStore(home), kAfter);
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenStoreTest, ::testing::ValuesIn(kBrokenStoreRows),
                         [](const ::testing::TestParamInfo<BrokenStoreRow>& row) { return std::string(row.param.name); });

TEST(StoreFaults, TheProgramKeepsAnUnparsableFileAsideBeforeItsSaveReplacesIt) {
  ConfigHome home;
  writeBytes(home.file(), garbage());
  runProgramOnce(home);
  EXPECT_EQ(readBytes(home.file().string() + ".bad"), garbage());
  // The program found nothing of its own in the file, so it saved the defaults.
  EXPECT_EQ(loadThroughStore(home), (SaveValues{2, 1, 1, 2000, 0, 0})) << readBytes(home.file());
}

}  // namespace
}  // namespace pellorin::faults
