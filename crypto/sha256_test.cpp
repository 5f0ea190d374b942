/*
 * Checks Sha256Hex against the known digests of "abc" and of no input.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Sha256, GivesTheStandardDigests) {
  std::string abc = "abc";
  std::vector<std::uint8_t> bytes(abc.begin(), abc.end());
  EXPECT_EQ(qm::Sha256Hex(bytes),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The empty braces make a span of size zero with a null pointer.
  EXPECT_EQ(qm::Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
