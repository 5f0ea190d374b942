#include "catalogue/written_catalogue_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/hex.h"
#include "engine/parallel_for.h"

namespace QuillmereMain::AceHotFix {

namespace {

// Reads the written form from `at`; every read answers false, leaving the cursor anywhere, when
// the text is not in that form.
struct Cursor {
  const char* at;
  const char* end;

  bool Literal(std::string_view text) {
    if (static_cast<std::size_t>(end - at) < text.size() ||
        std::memcmp(at, text.data(), text.size()) != 0) {
      return false;
    }
    at += text.size();
    return true;
  }

  // A JSON integer as the writer gives it: an optional '-', then 0 or digits without a leading
  // zero; "-0" is left to the general reader.
  bool Int64(std::int64_t& out) {
    bool negative = at != end && *at == '-';
    if (negative) ++at;
    if (at == end || *at < '0' || *at > '9') return false;
    if (*at == '0') {
      ++at;
      out = 0;
      return !negative;
    }
    // Gathered as a negative number, which reaches one further than a positive one.
    std::int64_t value = 0;
    for (; at != end && *at >= '0' && *at <= '9'; ++at) {
      if (__builtin_mul_overflow(value, 10, &value) ||
          __builtin_sub_overflow(value, *at - '0', &value)) {
        return false;
      }
    }
    if (!negative) {
      if (value == std::numeric_limits<std::int64_t>::min()) return false;
      value = -value;
    }
    out = value;
    return true;
  }

  bool Int32(std::int32_t& out) {
    std::int64_t value = 0;
    if (!Int64(value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
  }

  // A string with the escapes the writer uses (and \/ and \u for ASCII, which read the same);
  // its bytes are known to be UTF-8 already.
  bool String(std::string& out) {
    if (at == end || *at != '"') return false;
    ++at;
    out.clear();
    while (true) {
      const char* run = at;
      while (at != end && *at != '"' && *at != '\\' && static_cast<unsigned char>(*at) >= 0x20) {
        ++at;
      }
      out.append(run, at);
      if (at == end || static_cast<unsigned char>(*at) < 0x20) return false;
      if (*at++ == '"') return true;
      if (at == end) return false;
      switch (*at++) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          if (end - at < 4) return false;
          int code = 0;
          for (int i = 0; i < 4; ++i) {
            int digit = engine::HexDigitValue(*at++);
            if (digit < 0) return false;
            code = code * 16 + digit;
          }
          if (code >= 0x80) return false;  // beyond ASCII: left to the general reader
          out.push_back(static_cast<char>(code));
          break;
        }
        default:
          return false;
      }
    }
  }
};

// What the general reader would check of an entry.
bool PassesChecks(const AceAbInfo& info) {
  return info.size >= 0 && IsDigestText(info.xxh128) && IsDigestText(info.sha256, 64) &&
         IsPlainFileStem(info.md5);
}

// `parents` is scratch room the caller keeps from entry to entry: the names are read there and
// moved into a list of the exact size, so that a list costs one allocation, not one per growth.
bool ReadEntry(Cursor& in, AceAbInfo& info, std::vector<std::string>& parents) {
  if (!in.Literal(R"({"e":)") || !in.Int32(info.e) || !in.Literal(R"(,"name":)") ||
      !in.String(info.name) || !in.Literal(R"(,"md5":)") || !in.String(info.md5) ||
      !in.Literal(R"(,"size":)") || !in.Int64(info.size) || !in.Literal(R"(,"parents":[)")) {
    return false;
  }
  if (!in.Literal("]")) {
    std::size_t count = 0;
    do {
      if (count == parents.size()) parents.emplace_back();
      if (!in.String(parents[count++])) return false;
    } while (in.Literal(","));
    if (!in.Literal("]")) return false;
    info.parents.reserve(count);
    std::move(parents.begin(), parents.begin() + static_cast<std::ptrdiff_t>(count),
              std::back_inserter(info.parents));
  }
  if (in.Literal(R"(,"xxh128":)") && !in.String(info.xxh128)) return false;
  if (in.Literal(R"(,"sha256":)") && !in.String(info.sha256)) return false;
  return in.Literal("}") && PassesChecks(info);
}

// One list of entries as a stretch of text holds it: the codes, a group's reses, or (first in a
// stretch that starts between entries) the rest of a list an earlier stretch began.
struct Run {
  enum class Kind : std::uint8_t { Continued, Codes, Group };
  Kind opens = Kind::Continued;
  std::string groupName;
  std::vector<AceAbInfo> entries;
  // How the list ended, or Continued when the stretch ended inside it.
  Kind ends = Kind::Continued;
};

struct Stretch {
  std::vector<Run> runs;
  bool reachedEnd = false;  // the document's end, else the stretch's stop
  std::int64_t total = 0;   // the sum of its entries' sizes
};

// Reads entries into `run` up to the list's ']' or to `stop`, at which a later stretch begins.
// Stretches begin only between entries, after a ','.
bool ReadEntries(Cursor& in, const char* stop, Run& run, std::int64_t& total, bool& stopped) {
  if (in.Literal("]")) return true;
  std::vector<std::string> parents;
  while (true) {
    if (in.at == stop) {
      stopped = true;
      return true;
    }
    if (in.at > stop) return false;
    AceAbInfo& info = run.entries.emplace_back();
    if (!ReadEntry(in, info, parents) || __builtin_add_overflow(total, info.size, &total))
      return false;
    if (in.Literal("]")) return true;
    if (!in.Literal(",")) return false;
  }
}

// Reads one stretch, `header` true for the first, which holds the document's own members.
bool ReadStretch(Cursor in, const char* stop, AceAbCfg* header, Stretch& stretch) {
  Run run;
  if (header != nullptr) {
    if (!in.Literal(R"({"hotVersion":)") || !in.Int32(header->hotVersion) ||
        !in.Literal(R"(,"platform":)") || !in.String(header->platform) ||
        !in.Literal(R"(,"platformCode":)") || !in.Int32(header->platformCode) ||
        !in.Literal(R"(,"size":)") || !in.Int64(header->size) || !in.Literal(R"(,"codes":[)")) {
      return false;
    }
    run.opens = Run::Kind::Codes;
  }
  while (true) {
    bool stopped = false;
    if (!ReadEntries(in, stop, run, stretch.total, stopped)) return false;
    if (stopped) {
      stretch.runs.push_back(std::move(run));
      return true;
    }
    if (in.at >= stop) return false;
    bool more_groups = false;
    if (in.Literal(R"(,"groups":[)")) {
      run.ends = Run::Kind::Codes;
      more_groups = !in.Literal("]");
    } else if (in.Literal("}")) {
      run.ends = Run::Kind::Group;
      more_groups = in.Literal(",");
      if (!more_groups && !in.Literal("]")) return false;
    } else {
      return false;
    }
    stretch.runs.push_back(std::move(run));
    if (!more_groups) {
      stretch.reachedEnd = in.Literal("}") && in.at == in.end;
      return stretch.reachedEnd;
    }
    run = Run{};
    run.opens = Run::Kind::Group;
    if (!in.Literal(R"({"name":)") || !in.String(run.groupName) || !in.Literal(R"(,"reses":[)")) {
      return false;
    }
  }
}

// Where stretches begin: just before an entry's '{', near equal shares of the text. The writer
// escapes every '"' inside a string, so `,{"e":` never occurs inside one; a text in another
// form that holds it elsewhere fails its read.
std::vector<const char*> StretchStarts(std::string_view json, std::size_t count) {
  std::vector<const char*> starts{json.data()};
  constexpr std::string_view kEntryStart = R"(,{"e":)";
  for (std::size_t i = 1; i < count; ++i) {
    const char* from = std::max(json.data() + json.size() / count * i, starts.back() + 1);
    const char* end = json.data() + json.size();
    if (from >= end) break;
    auto found = std::search(from, end, kEntryStart.begin(), kEntryStart.end());
    if (found == end) break;
    starts.push_back(found + 1);
  }
  return starts;
}

}  // namespace

std::optional<AceAbCfg> ReadWrittenCatalogue(std::string_view json, unsigned threads) {
  // A stretch is at least this long, so that each thread's share pays for its start.
  constexpr std::size_t kStretchSize = 64 * 1024;
  if (threads == 0) threads = engine::ParallelThreads();
  std::size_t wanted = std::clamp<std::size_t>(json.size() / kStretchSize, 1, threads * 4);
  std::vector<const char*> starts = StretchStarts(json, wanted);
  const char* end = json.data() + json.size();
  std::vector<Stretch> stretches(starts.size());
  std::vector<char> read(starts.size(), 0);
  AceAbCfg cfg;
  engine::ParallelFor(starts.size(), threads, [&](std::size_t i) {
    const char* stop = i + 1 < starts.size() ? starts[i + 1] : end;
    if (!simdjson::validate_utf8(starts[i], static_cast<std::size_t>(stop - starts[i]))) return;
    read[i] = ReadStretch({starts[i], end}, stop, i == 0 ? &cfg : nullptr, stretches[i]);
  });
  if (std::find(read.begin(), read.end(), 0) != read.end()) return std::nullopt;

  // The stretches join into one document only where each continues the list the one before
  // ended in, and only the last reaches the end.
  std::vector<AceAbInfo>* list = nullptr;
  Run::Kind kind = Run::Kind::Continued;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    Stretch& stretch = stretches[i];
    if (stretch.reachedEnd != (i + 1 == stretches.size()) ||
        __builtin_add_overflow(total, stretch.total, &total)) {
      return std::nullopt;
    }
    for (Run& run : stretch.runs) {
      if (run.opens == Run::Kind::Codes) {
        list = &cfg.codes;
      } else if (run.opens == Run::Kind::Group) {
        list = &cfg.groups.emplace_back(AceAbGroup{std::move(run.groupName), {}}).reses;
      } else if (list == nullptr) {
        return std::nullopt;
      }
      if (run.opens != Run::Kind::Continued) kind = run.opens;
      if (list->empty()) {
        *list = std::move(run.entries);
      } else {
        list->insert(list->end(), std::make_move_iterator(run.entries.begin()),
                     std::make_move_iterator(run.entries.end()));
      }
      if (run.ends != Run::Kind::Continued) {
        if (run.ends != kind) return std::nullopt;
        list = nullptr;
      }
    }
  }
  return cfg;
}

}  // namespace QuillmereMain::AceHotFix
