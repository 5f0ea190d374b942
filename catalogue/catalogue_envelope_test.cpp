#include "catalogue/catalogue_envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalogue/catalogue_signature.h"
#include "pack/envelope_signing.h"
#include "testsupport/foreign_signature.h"
#include "testsupport/package_fixture.h"

namespace QuillmereMain::AceHotFix {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

const std::string kCatalogueDigest(64, 'a');

CatalogueEnvelope Sample() {
  CatalogueEnvelope envelope;
  envelope.gameId = "quillmere-demo";
  envelope.platform = "LinuxPlayer";
  envelope.hotVersion = 7;
  envelope.catalogue = {1234, kCatalogueDigest};
  envelope.patchIndex = EnvelopedFile{56, std::string(64, 'b')};
  envelope.expires = 1800000000;
  envelope.keyId = "0123456789abcdef";
  envelope.signature.assign(64, 0x5a);
  return envelope;
}

TEST(CatalogueEnvelope, ReadsWhatItWritesAndRefusesEveryOtherSpelling) {
  const std::string text = Sample().FileText();
  CatalogueEnvelope read = CatalogueEnvelope::Parse(Bytes(text));
  EXPECT_EQ(read.FileText(), text);
  EXPECT_EQ(read.hotVersion, 7);
  ASSERT_TRUE(read.patchIndex && read.expires);
  EXPECT_EQ(read.patchIndex->size, 56u);

  CatalogueEnvelope bare = Sample();
  bare.patchIndex.reset();
  bare.expires.reset();
  EXPECT_EQ(CatalogueEnvelope::Parse(Bytes(bare.FileText())).FileText(), bare.FileText());

  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"leading zero", replaced("version 7", "version 07")},
      {"plus sign", replaced("version 7", "version +7")},
      {"negative zero", replaced("version 7", "version -0")},
      {"negative size", replaced("catalogue 1234", "catalogue -1234")},
      {"version past 32 bits", replaced("version 7", "version 4294967303")},
      {"upper-case digest", replaced(kCatalogueDigest, std::string(64, 'A'))},
      {"short digest", replaced(kCatalogueDigest, std::string(63, 'a'))},
      {"fields swapped", replaced("game quillmere-demo\nplatform LinuxPlayer",
                                  "platform LinuxPlayer\ngame quillmere-demo")},
      {"line missing", replaced("key 0123456789abcdef\n", "")},
      {"line added", text + "extra line\n"},
      {"last line unended", text.substr(0, text.size() - 1)},
      {"carriage returns", replaced("\ngame", "\r\ngame")},
      {"space in the game id", replaced("quillmere-demo", "quillmere demo")},
      {"short signature", replaced("5a5a\n", "5a\n")},
      {"bare signature", std::string(64, '\x11')},
      {"empty file", ""},
      {"larger than the cap", text + std::string(kLargestEnvelope, '#')},
  };
  for (const auto& [what, bytes] : refused) {
    SCOPED_TRACE(what);
    EXPECT_THROW(CatalogueEnvelope::Parse(Bytes(bytes)), EnvelopeError);
  }
}

TEST(CatalogueEnvelope, DigestNamesKeepTheExtension) {
  EXPECT_EQ(DigestFileName("res_cfg.txt", "ab12"), "res_cfg.ab12.txt");
  EXPECT_EQ(DigestFileName("index", "ab12"), "index.ab12");
}

// The envelope check against the keys, game and platform compiled into this build.
TEST(CatalogueEnvelope, ATrustedSignatureForThisGameAndPlatformIsTheOnlyOneAccepted) {
  qmtest::PackageFixture fixture;
  const auto& settings = fixture.settings();
  const auto catalogue = Bytes("the catalogue's bytes");
  const std::int64_t now = EnvelopeClockNow();
  auto signedWith = [&](const std::function<void(CatalogueEnvelope&)>& change) {
    CatalogueEnvelope envelope = qm::pack::MakeEnvelope(settings, catalogue);
    change(envelope);
    qm::pack::SignEnvelope(settings, envelope);
    return Bytes(envelope.FileText());
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> envelope;
    std::string problem;  // the start of the reason; empty: accepted
  };
  CatalogueEnvelope forged = CatalogueEnvelope::Parse(signedWith([](CatalogueEnvelope&) {}));
  forged.hotVersion += 1;  // changed after signing
  CatalogueEnvelope stranger = forged;
  stranger.signature = qmtest::SignWithAnotherKey(stranger.SignedMessage());
  const std::vector<Case> cases = {
      {"as signed", signedWith([](CatalogueEnvelope&) {}), ""},
      {"expiring later", signedWith([&](CatalogueEnvelope& e) { e.expires = now + 3600; }), ""},
      {"expired", signedWith([&](CatalogueEnvelope& e) { e.expires = now - 1; }),
       "its envelope (version 0) expired"},
      {"another game", signedWith([](CatalogueEnvelope& e) { e.gameId = "another-game"; }),
       "its envelope is for game \"another-game\""},
      {"another platform", signedWith([](CatalogueEnvelope& e) { e.platform = "Android"; }),
       "its envelope is for game \"quillmere-demo\" on \"Android\""},
      {"changed after signing", Bytes(forged.FileText()), "its signature does not verify"},
      {"signed by a stranger under a trusted key's id", Bytes(stranger.FileText()),
       "its signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgedEnvelope judged = JudgeEnvelope(c.envelope, now);
    EXPECT_EQ(judged.problem.substr(0, c.problem.size()), c.problem) << judged.problem;
    EXPECT_EQ(judged.envelope.has_value(), c.problem.empty()) << judged.problem;
  }
  // An installed catalogue stays usable when its envelope expires: only fetches check expiry.
  auto expired = signedWith([&](CatalogueEnvelope& e) { e.expires = now - 1; });
  EXPECT_EQ(CatalogueSignatureProblem(catalogue, expired), "");
  EXPECT_EQ(CatalogueSignatureProblem(Bytes("other bytes"), expired).substr(0, 29),
            "its signature does not verify");
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
