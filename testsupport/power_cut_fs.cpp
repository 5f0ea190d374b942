#define FUSE_USE_VERSION 31
#include "testsupport/power_cut_fs.h"

#include <fcntl.h>
#include <fuse.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace qmtest {

namespace fs = std::filesystem;

namespace {

enum class Kind { File, Directory, Symlink };

using NodeId = std::uint64_t;
constexpr NodeId kRoot = 1;

struct Node {
  Kind kind = Kind::File;
  mode_t mode = 0644;
  timespec mtime{};
  std::vector<std::uint8_t> data;         // what readers see now
  std::vector<std::uint8_t> durableData;  // what a cut keeps
  std::map<std::string, NodeId> entries;  // a directory's names now
  std::map<std::string, NodeId> durableEntries;
  std::string target;    // a symbolic link's
  int liveLinks = 0;     // names in the live tree
  int durableLinks = 0;  // names in the durable tree
  int open = 0;          // handles the kernel holds
};

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

struct PowerCutFs::State {
  fs::path dir;
  mutable std::mutex mutex;
  mutable std::condition_variable cutChanged;
  std::unordered_map<NodeId, Node> nodes;
  NodeId nextId = kRoot + 1;
  std::uint64_t operations = 0;
  std::uint64_t cutAt = 0;
  pid_t killAtCut = 0;
  bool cut = false;
  std::vector<Sync> syncs;
  fuse* session = nullptr;
  std::thread loop;
  bool mounted = false;

  static State& Self() { return *static_cast<State*>(fuse_get_context()->private_data); }

  // Counts a changing request and performs the cut when it is the armed one; an error once cut.
  int Begin(bool changes) {
    if (cut) return -EIO;
    if (!changes) return 0;
    ++operations;
    if (cutAt != 0 && operations >= cutAt) {
      if (killAtCut > 0) ::kill(killAtCut, SIGKILL);
      cut = true;
      cutChanged.notify_all();
      return -EIO;
    }
    return 0;
  }

  Node* Find(NodeId id) {
    auto found = nodes.find(id);
    return found == nodes.end() ? nullptr : &found->second;
  }

  // The node a path names in the live tree, without following a final symbolic link.
  std::optional<NodeId> Lookup(const char* path) {
    NodeId at = kRoot;
    std::string rest = path;
    std::size_t begin = 0;
    while (begin < rest.size()) {
      std::size_t end = rest.find('/', begin);
      if (end == std::string::npos) end = rest.size();
      std::string name = rest.substr(begin, end - begin);
      begin = end + 1;
      if (name.empty() || name == ".") continue;
      Node& node = nodes.at(at);
      if (node.kind != Kind::Directory) return std::nullopt;
      auto entry = node.entries.find(name);
      if (entry == node.entries.end()) return std::nullopt;
      at = entry->second;
    }
    return at;
  }

  // The directory that holds `path` and the last name of it.
  std::optional<std::pair<NodeId, std::string>> Parent(const char* path) {
    std::string text = path;
    auto slash = text.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string parent = slash == 0 ? "/" : text.substr(0, slash);
    auto id = Lookup(parent.c_str());
    if (!id || nodes.at(*id).kind != Kind::Directory) return std::nullopt;
    return std::make_pair(*id, text.substr(slash + 1));
  }

  NodeId Make(Kind kind, mode_t mode) {
    NodeId id = nextId++;
    Node& node = nodes[id];
    node.kind = kind;
    node.mode = mode & 07777;
    node.mtime = Now();
    return id;
  }

  // Drops a node that no tree names and no handle holds, with what only it named.
  void MaybeFree(NodeId id) {
    Node* node = Find(id);
    if (node == nullptr || id == kRoot) return;
    if (node->liveLinks > 0 || node->durableLinks > 0 || node->open > 0) return;
    std::vector<NodeId> live;
    std::vector<NodeId> durable;
    for (const auto& [name, child] : node->entries) live.push_back(child);
    for (const auto& [name, child] : node->durableEntries) durable.push_back(child);
    nodes.erase(id);
    for (NodeId child : live) {
      if (Node* c = Find(child)) --c->liveLinks;
      MaybeFree(child);
    }
    for (NodeId child : durable) {
      if (Node* c = Find(child)) --c->durableLinks;
      MaybeFree(child);
    }
  }

  void Unlink(NodeId parent, const std::string& name) {
    Node& dir = nodes.at(parent);
    NodeId child = dir.entries.at(name);
    dir.entries.erase(name);
    dir.mtime = Now();
    --nodes.at(child).liveLinks;
    MaybeFree(child);
  }

  void FillStat(NodeId id, struct stat* st) {
    const Node& node = nodes.at(id);
    std::memset(st, 0, sizeof(*st));
    st->st_ino = id;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtim = node.mtime;
    st->st_ctim = node.mtime;
    st->st_atim = node.mtime;
    st->st_blksize = 4096;
    switch (node.kind) {
      case Kind::File:
        st->st_mode = S_IFREG | node.mode;
        st->st_nlink = std::max(node.liveLinks, 1);
        st->st_size = static_cast<off_t>(node.data.size());
        break;
      case Kind::Directory:
        st->st_mode = S_IFDIR | node.mode;
        st->st_nlink = 2;
        st->st_size = 4096;
        break;
      case Kind::Symlink:
        st->st_mode = S_IFLNK | 0777;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(node.target.size());
        break;
    }
    st->st_blocks = (st->st_size + 511) / 512;
  }

  // Reads the directory tree at `path` into a new node, every part of it durable.
  NodeId Load(const fs::path& path, NodeId id) {
    auto status = fs::symlink_status(path);
    Node& node = nodes[id];
    node.mtime = Now();
    node.mode = static_cast<mode_t>(status.permissions()) & 07777;
    if (fs::is_symlink(status)) {
      node.kind = Kind::Symlink;
      node.target = fs::read_symlink(path).string();
    } else if (fs::is_directory(status)) {
      node.kind = Kind::Directory;
      for (const auto& entry : fs::directory_iterator(path)) {
        NodeId child = nextId++;
        Load(entry.path(), child);
        node.entries[entry.path().filename().string()] = child;
      }
      node.durableEntries = node.entries;
      for (const auto& [name, child] : node.entries) {
        nodes.at(child).liveLinks = 1;
        nodes.at(child).durableLinks = 1;
      }
    } else {
      node.kind = Kind::File;
      std::ifstream in(path, std::ios::binary);
      node.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      node.durableData = node.data;
    }
    return id;
  }

  // Writes the tree of `id` to `path`, from the durable or the live state; hard links stay links.
  void Write(NodeId id, const fs::path& path, bool durable, std::map<NodeId, fs::path>& written) {
    const Node& node = nodes.at(id);
    if (node.kind == Kind::Directory) {
      fs::create_directories(path);
      for (const auto& [name, child] : durable ? node.durableEntries : node.entries) {
        Write(child, path / name, durable, written);
      }
      fs::permissions(path, static_cast<fs::perms>(node.mode));
      return;
    }
    if (node.kind == Kind::Symlink) {
      fs::create_symlink(node.target, path);
      return;
    }
    auto earlier = written.find(id);
    if (earlier != written.end()) {
      fs::create_hard_link(earlier->second, path);
      return;
    }
    const auto& bytes = durable ? node.durableData : node.data;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    fs::permissions(path, static_cast<fs::perms>(node.mode));
    written[id] = path;
  }
};

namespace {

using State = PowerCutFs::State;

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(false)) return error;
  std::optional<NodeId> id;
  if (fi != nullptr && s.Find(fi->fh) != nullptr) id = fi->fh;
  if (!id && path != nullptr) id = s.Lookup(path);
  if (!id) return -ENOENT;
  s.FillStat(*id, st);
  return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(false)) return error;
  auto id = s.Lookup(path);
  if (!id) return -ENOENT;
  const Node& node = s.nodes.at(*id);
  if (node.kind != Kind::Symlink) return -EINVAL;
  std::size_t n = std::min(size - 1, node.target.size());
  std::memcpy(buffer, node.target.data(), n);
  buffer[n] = '\0';
  return 0;
}

// Adds a new node under `path`'s parent; the node's id or a negative error.
long long AddNode(State& s, const char* path, Kind kind, mode_t mode) {
  auto parent = s.Parent(path);
  if (!parent) return -ENOENT;
  Node& dir = s.nodes.at(parent->first);
  if (dir.entries.count(parent->second) != 0) return -EEXIST;
  NodeId id = s.Make(kind, mode);
  s.nodes.at(parent->first).entries[parent->second] = id;
  s.nodes.at(parent->first).mtime = Now();
  s.nodes.at(id).liveLinks = 1;
  return static_cast<long long>(id);
}

int MkDir(const char* path, mode_t mode) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  long long id = AddNode(s, path, Kind::Directory, mode);
  return id < 0 ? static_cast<int>(id) : 0;
}

int SymLink(const char* target, const char* path) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  long long id = AddNode(s, path, Kind::Symlink, 0777);
  if (id < 0) return static_cast<int>(id);
  s.nodes.at(static_cast<NodeId>(id)).target = target;
  return 0;
}

int Unlink(const char* path) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  auto parent = s.Parent(path);
  if (!parent) return -ENOENT;
  auto& entries = s.nodes.at(parent->first).entries;
  auto entry = entries.find(parent->second);
  if (entry == entries.end()) return -ENOENT;
  if (s.nodes.at(entry->second).kind == Kind::Directory) return -EISDIR;
  s.Unlink(parent->first, parent->second);
  return 0;
}

int RmDir(const char* path) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  auto parent = s.Parent(path);
  if (!parent) return -ENOENT;
  auto& entries = s.nodes.at(parent->first).entries;
  auto entry = entries.find(parent->second);
  if (entry == entries.end()) return -ENOENT;
  const Node& node = s.nodes.at(entry->second);
  if (node.kind != Kind::Directory) return -ENOTDIR;
  if (!node.entries.empty()) return -ENOTEMPTY;
  s.Unlink(parent->first, parent->second);
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  auto source = s.Parent(from);
  auto dest = s.Parent(to);
  if (!source || !dest) return -ENOENT;
  auto& source_entries = s.nodes.at(source->first).entries;
  auto moving = source_entries.find(source->second);
  if (moving == source_entries.end()) return -ENOENT;
  NodeId id = moving->second;
  auto& dest_entries = s.nodes.at(dest->first).entries;
  auto replaced = dest_entries.find(dest->second);
  if (replaced != dest_entries.end()) {
    if (replaced->second == id) return 0;
    if ((flags & RENAME_NOREPLACE) != 0) return -EEXIST;
    const Node& old = s.nodes.at(replaced->second);
    bool moving_dir = s.nodes.at(id).kind == Kind::Directory;
    if (old.kind == Kind::Directory && !moving_dir) return -EISDIR;
    if (old.kind != Kind::Directory && moving_dir) return -ENOTDIR;
    if (old.kind == Kind::Directory && !old.entries.empty()) return -ENOTEMPTY;
    ++s.nodes.at(id).liveLinks;  // held while the old name goes
    s.Unlink(dest->first, dest->second);
    --s.nodes.at(id).liveLinks;
  }
  s.nodes.at(source->first).entries.erase(source->second);
  s.nodes.at(dest->first).entries[dest->second] = id;
  s.nodes.at(source->first).mtime = Now();
  s.nodes.at(dest->first).mtime = Now();
  return 0;
}

int Link(const char* from, const char* to) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  auto id = s.Lookup(from);
  if (!id) return -ENOENT;
  if (s.nodes.at(*id).kind == Kind::Directory) return -EPERM;
  auto dest = s.Parent(to);
  if (!dest) return -ENOENT;
  auto& entries = s.nodes.at(dest->first).entries;
  if (entries.count(dest->second) != 0) return -EEXIST;
  entries[dest->second] = *id;
  ++s.nodes.at(*id).liveLinks;
  return 0;
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  auto id = fi != nullptr ? std::optional<NodeId>(fi->fh) : s.Lookup(path);
  if (!id || s.Find(*id) == nullptr) return -ENOENT;
  s.nodes.at(*id).mode = mode & 07777;
  return 0;
}

int ChOwn(const char*, uid_t, gid_t, fuse_file_info*) {
  return 0;
}

void Resize(Node& node, std::size_t size) {
  node.data.resize(size);
  node.mtime = Now();
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  auto id = fi != nullptr ? std::optional<NodeId>(fi->fh) : s.Lookup(path);
  if (!id || s.Find(*id) == nullptr) return -ENOENT;
  Node& node = s.nodes.at(*id);
  if (node.kind != Kind::File) return -EISDIR;
  Resize(node, static_cast<std::size_t>(size));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  bool truncates = (fi->flags & O_TRUNC) != 0;
  if (int error = s.Begin(truncates)) return error;
  auto id = s.Lookup(path);
  if (!id) return -ENOENT;
  Node& node = s.nodes.at(*id);
  if (node.kind == Kind::Directory) return -EISDIR;
  if (truncates) Resize(node, 0);
  ++node.open;
  fi->fh = *id;
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  if (auto existing = s.Lookup(path)) {
    if ((fi->flags & O_EXCL) != 0) return -EEXIST;
    Node& node = s.nodes.at(*existing);
    if (node.kind != Kind::File) return -EISDIR;
    if ((fi->flags & O_TRUNC) != 0) Resize(node, 0);
    ++node.open;
    fi->fh = *existing;
    return 0;
  }
  long long id = AddNode(s, path, Kind::File, mode);
  if (id < 0) return static_cast<int>(id);
  ++s.nodes.at(static_cast<NodeId>(id)).open;
  fi->fh = static_cast<NodeId>(id);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(false)) return error;
  Node* node = s.Find(fi->fh);
  if (node == nullptr) return -EBADF;
  auto at = static_cast<std::size_t>(offset);
  if (at >= node->data.size()) return 0;
  std::size_t n = std::min(size, node->data.size() - at);
  std::memcpy(buffer, node->data.data() + at, n);
  return static_cast<int>(n);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  Node* node = s.Find(fi->fh);
  if (node == nullptr) return -EBADF;
  auto at = static_cast<std::size_t>(offset);
  if ((fi->flags & O_APPEND) != 0) at = node->data.size();
  if (at + size > node->data.size()) node->data.resize(at + size);
  std::memcpy(node->data.data() + at, buffer, size);
  node->mtime = Now();
  // A write through O_SYNC or O_DSYNC is durable when it returns.
  if ((fi->flags & (O_SYNC | O_DSYNC)) != 0) node->durableData = node->data;
  return static_cast<int>(size);
}

int StatFs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof(*st));
  st->f_bsize = 4096;
  st->f_frsize = 4096;
  st->f_blocks = 1 << 24;
  st->f_bfree = 1 << 23;
  st->f_bavail = 1 << 23;
  st->f_files = 1 << 20;
  st->f_ffree = 1 << 19;
  st->f_namemax = 255;
  return 0;
}

int Release(const char*, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (Node* node = s.Find(fi->fh)) {
    --node->open;
    s.MaybeFree(fi->fh);
  }
  return 0;
}

int FSync(const char* path, int, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  Node* node = s.Find(fi->fh);
  if (node == nullptr) return -EBADF;
  node->durableData = node->data;
  s.syncs.push_back({s.operations, path != nullptr ? path : "", false});
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(false)) return error;
  auto id = s.Lookup(path);
  if (!id) return -ENOENT;
  Node& node = s.nodes.at(*id);
  if (node.kind != Kind::Directory) return -ENOTDIR;
  ++node.open;
  fi->fh = *id;
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
            fuse_readdir_flags) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(false)) return error;
  Node* node = s.Find(fi->fh);
  if (node == nullptr) return -EBADF;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, child] : node->entries) {
    struct stat st {};
    s.FillStat(child, &st);
    fill(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int ReleaseDir(const char* path, fuse_file_info* fi) {
  return Release(path, fi);
}

int FSyncDir(const char* path, int, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  Node* node = s.Find(fi->fh);
  if (node == nullptr) return -EBADF;
  auto old = node->durableEntries;
  node->durableEntries = node->entries;
  for (const auto& [name, child] : node->durableEntries) ++s.nodes.at(child).durableLinks;
  for (const auto& [name, child] : old) {
    if (Node* c = s.Find(child)) --c->durableLinks;
    s.MaybeFree(child);
  }
  s.syncs.push_back({s.operations, path != nullptr ? path : "", true});
  return 0;
}

int Access(const char* path, int) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(false)) return error;
  return s.Lookup(path) ? 0 : -ENOENT;
}

int UTimeNs(const char* path, const timespec times[2], fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (int error = s.Begin(true)) return error;
  auto id = fi != nullptr ? std::optional<NodeId>(fi->fh) : s.Lookup(path);
  if (!id || s.Find(*id) == nullptr) return -ENOENT;
  s.nodes.at(*id).mtime = times[1].tv_nsec == UTIME_NOW ? Now() : times[1];
  return 0;
}

int FAllocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  State& s = State::Self();
  std::lock_guard lock(s.mutex);
  if (mode != 0) return -EOPNOTSUPP;
  if (int error = s.Begin(true)) return error;
  Node* node = s.Find(fi->fh);
  if (node == nullptr) return -EBADF;
  auto end = static_cast<std::size_t>(offset + length);
  if (end > node->data.size()) Resize(*node, end);
  return 0;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // Every look-up reaches us, so the kernel never answers from a view older than the last rename.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->use_ino = 1;
  config->hard_remove = 1;
  config->nullpath_ok = 0;  // paths for every request, so the recorded syncs name their files
  return fuse_get_context()->private_data;
}

fuse_operations Operations() {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.mkdir = MkDir;
  ops.unlink = Unlink;
  ops.rmdir = RmDir;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChMod;
  ops.chown = ChOwn;
  ops.truncate = Truncate;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.release = Release;
  ops.fsync = FSync;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.fsyncdir = FSyncDir;
  ops.init = Init;
  ops.access = Access;
  ops.create = Create;
  ops.utimens = UTimeNs;
  ops.fallocate = FAllocate;
  return ops;
}

}  // namespace

bool PowerCutFs::Available(std::string* why) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    if (why != nullptr) *why = "no usable /dev/fuse";
    return false;
  }
  if (geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) {
    if (why != nullptr) *why = "not root and no fusermount3";
    return false;
  }
  return true;
}

PowerCutFs::PowerCutFs(const fs::path& dir) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.dir = fs::absolute(dir);
  s.Load(s.dir, kRoot);
  if (s.nodes.at(kRoot).kind != Kind::Directory) {
    throw std::runtime_error("power-cut file system: not a directory: " + s.dir.string());
  }
  s.nodes.at(kRoot).liveLinks = 1;
  s.nodes.at(kRoot).durableLinks = 1;
  std::vector<std::string> words{"qm_power_cut_fs", "-o", "fsname=qm_power_cut,subtype=qm"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  static const fuse_operations ops = Operations();
  s.session = fuse_new(&args, &ops, sizeof(ops), &s);
  fuse_opt_free_args(&args);
  if (s.session == nullptr) throw std::runtime_error("power-cut file system: fuse_new failed");
  if (fuse_mount(s.session, s.dir.c_str()) != 0) {
    fuse_destroy(s.session);
    throw std::runtime_error("power-cut file system: cannot mount over " + s.dir.string());
  }
  s.mounted = true;
  fuse* session = s.session;
  s.loop = std::thread([session] { fuse_loop(session); });
}

PowerCutFs::~PowerCutFs() {
  try {
    Unmount();
  } catch (...) {
    // A destructor must not throw; the test that wanted the state called Unmount() itself.
  }
}

void PowerCutFs::CutAt(std::uint64_t operation) {
  std::lock_guard lock(state_->mutex);
  state_->cutAt = operation;
}

void PowerCutFs::KillAtCut(pid_t writer) {
  std::lock_guard lock(state_->mutex);
  state_->killAtCut = writer;
}

void PowerCutFs::CutNow() {
  std::lock_guard lock(state_->mutex);
  state_->cut = true;
  state_->cutChanged.notify_all();
}

bool PowerCutFs::WaitForCut(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cutChanged.wait_for(lock, timeout, [this] { return state_->cut; });
}

bool PowerCutFs::cut() const {
  std::lock_guard lock(state_->mutex);
  return state_->cut;
}

std::uint64_t PowerCutFs::operations() const {
  std::lock_guard lock(state_->mutex);
  return state_->operations;
}

std::vector<PowerCutFs::Sync> PowerCutFs::syncs() const {
  std::lock_guard lock(state_->mutex);
  return state_->syncs;
}

void PowerCutFs::Unmount() {
  State& s = *state_;
  if (!s.mounted) return;
  s.mounted = false;
  fuse_exit(s.session);
  fuse_unmount(s.session);
  if (s.loop.joinable()) s.loop.join();
  fuse_destroy(s.session);
  s.session = nullptr;
  // The directory under the mount still holds the state of the mount's start: replace it.
  std::lock_guard lock(s.mutex);
  for (const auto& entry : fs::directory_iterator(s.dir)) fs::remove_all(entry.path());
  std::map<NodeId, fs::path> written;
  const Node& root = s.nodes.at(kRoot);
  for (const auto& [name, child] : s.cut ? root.durableEntries : root.entries) {
    s.Write(child, s.dir / name, s.cut, written);
  }
}

}  // namespace qmtest
