/*
 * Tests the digest functions for MD5, SHA-1, SHA-256, SHA-384 and SHA-512 against fixed vectors.
 * Each vector checks both the lowercase hex text from `digestHex` and that the raw bytes from
 * `digest` have the length `digestSize` gives. A second test covers NUL bytes in input, uppercase
 * output and raw output.
 */
#include "platform/text/Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kw::DigestAlgorithm;

// One expected result: the algorithm, the message bytes and the expected digest in lowercase hex.
struct Vector {
  DigestAlgorithm algorithm;
  std::string message;
  const char* hex;
};

// Test vectors of RFC 1321 (MD5) and FIPS 180 (SHA-1, SHA-256, SHA-384, SHA-512).
TEST(DigestTest, MatchesPublishedVectors) {
  // A million bytes runs the compression over many blocks.
  const std::string million(1000000, 'a');
  // 56 bytes, which with padding and length need a second 64-byte block.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Vector vectors[] = {
      {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {DigestAlgorithm::MD5,
       "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {DigestAlgorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::SHA1, twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {DigestAlgorithm::SHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {DigestAlgorithm::SHA256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgorithm::SHA256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::SHA256, twoBlocks,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DigestAlgorithm::SHA384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
       "4898b95b"},
      {DigestAlgorithm::SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {DigestAlgorithm::SHA512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
       "877eec2f63b931bd47417a81a538327af927da3e"},
      {DigestAlgorithm::SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.hex);
    // Hex output without a case argument is lowercase.
    EXPECT_EQ(kw::digestHex(v.algorithm, v.message), v.hex);
    EXPECT_EQ(kw::digest(v.algorithm, v.message).size(), kw::digestSize(v.algorithm));
  }
}

TEST(DigestTest, ReadsEveryByteAndPrintsInTheCaseAsked) {
  // A NUL byte is part of the message, not its end.
  const std::string withNul("a\0b", 3);
  // The bytes after the NUL change the digest, so the message is read by its length, not up to a
  // NUL.
  EXPECT_NE(kw::digestHex(DigestAlgorithm::MD5, withNul), kw::digestHex(DigestAlgorithm::MD5, "a"));
  const kw::Data bytes = {'a', 'b', 'c'};
  EXPECT_EQ(kw::digestHex(DigestAlgorithm::SHA1, bytes, kw::LetterCase::Upper),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // The raw digest is the same 16 bytes that the hex form spells out for MD5 of `abc` above.
  EXPECT_EQ(kw::digest(DigestAlgorithm::MD5, bytes),
            (kw::Data{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28,
                      0xe1, 0x7f, 0x72}));
}

}  // namespace
