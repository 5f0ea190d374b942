#include "engine/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST(Sha256, GivesTheStandardDigestsWholeAndInPieces) {
  EXPECT_EQ(Sha256Hex(Bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto message = Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  Sha256 pieces;
  pieces.Update(std::span(message).first(20));
  // A look at the digest so far, and a copy, leave the object going on from the same bytes.
  EXPECT_EQ(pieces.HexText(), Sha256Hex(std::span(message).first(20)));
  Sha256 copy(pieces);
  pieces.Update(std::span(message).subspan(20));
  copy.Update(std::span(message).subspan(20));
  const std::string expected = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  EXPECT_EQ(pieces.HexText(), expected);
  EXPECT_EQ(copy.HexText(), expected);
  EXPECT_EQ(pieces.Finish(), Sha256Digest(message));
}

}  // namespace
}  // namespace engine
