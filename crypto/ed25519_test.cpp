#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// What the build signs with must verify under the public half that players are given, also
// after the key went through its PEM file.
TEST(Ed25519PrivateKey, AKeyReadBackFromItsPemSignsWhatItsPublicHalfVerifies) {
  auto key = qm::Ed25519PrivateKey::Generate();
  std::string pem = key.Pem();
  auto read = qm::Ed25519PrivateKey::FromPem(Bytes(pem));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->PublicKey(), key.PublicKey());
  ASSERT_EQ(key.PublicKey().size(), 32u);

  auto message = Bytes("module digest and game");
  auto signature = read->Sign(message);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(qm::VerifyEd25519(message, signature, key.PublicKey()));
  EXPECT_FALSE(qm::VerifyEd25519(Bytes("another message"), signature, key.PublicKey()));
  EXPECT_FALSE(
      qm::VerifyEd25519(message, signature, qm::Ed25519PrivateKey::Generate().PublicKey()));
}

TEST(Ed25519PrivateKey, WhatHoldsNoEd25519PrivateKeyReadsAsNothing) {
  auto pem = qm::Ed25519PrivateKey::Generate().Pem();
  std::string cut = pem.substr(0, pem.size() / 2);
  auto public_only =
      "-----BEGIN PUBLIC KEY-----\n" + pem.substr(28, 40) + "\n-----END PUBLIC KEY-----\n";
  for (const std::string& text : {std::string(), std::string("not a key"), cut, public_only}) {
    EXPECT_FALSE(qm::Ed25519PrivateKey::FromPem(Bytes(text)).has_value()) << text;
  }
}

}  // namespace
