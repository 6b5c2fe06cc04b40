/*
 * Seals JSON into authenticated text and opens it again, and keeps the mailbox state that supplies
 * the secret. Sealing runs payload_text, optional gzip, AES and then the tag, and encodes the
 * joined bytes; open_sealed undoes this in reverse, with the tag tested before decryption. Both
 * sides derive the same two keys from the secret through keys, and must agree on the purpose and
 * on whether the payload is compressed. The public sealing functions differ only in where the text
 * and the IV come from, and meet in seal_text_with_iv. State passes through fresh, save and load,
 * and link hands box and secret to the phone.
 */
#include "phone/relay.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "util/files.hpp"
#include "util/json_text.hpp"

namespace ferrowin::phone::relay {

namespace {

constexpr std::string_view STATE_FILE = "relay.json";
constexpr std::size_t IV_BYTES = 16;
constexpr std::size_t TAG_BYTES = 32;
// CBC padding makes even an empty payload one 16-byte block, so the least is 16 + 16 + 32 = 64
// bytes.
constexpr std::size_t SHORTEST = IV_BYTES + 16 + TAG_BYTES;
// A snapshot of a large queue is a few megabytes; a payload that inflates past this is not one.
constexpr std::size_t LARGEST_PAYLOAD = std::size_t{256} << 20;

// The alphabets differ only in their last two characters. Sealed texts use this one with padding;
// the box and the secret use the other, which can stand in a link unescaped.
constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each three bytes become four characters, and a rest of one or two bytes becomes two or three.
// The bytes 1 and 2 give the indexes 0, 16 and 8, so "AQI", then "=" when `pad`.
std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 rather than size - 2, which would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                   (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(n >> 18) & 0x3F];
    out += alphabet[(n >> 12) & 0x3F];
    if (rest == 2) out += alphabet[(n >> 6) & 0x3F];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// Strict: every character in the alphabet, "=" only as the last one or two, and, when `padded`, a
// length that is a multiple of four.
std::optional<std::string> decode(std::string_view text, std::string_view alphabet, bool padded) {
  std::size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  if (padded && text.size() % 4 != 0) return std::nullopt;
  // At most two "=" are taken off; a third stays in the body and fails the alphabet lookup.
  const std::string_view body = text.substr(0, text.size() - pads);
  // One character left over carries six bits, too few for a byte, so no input encodes to such a
  // length.
  if (body.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(body.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : body) {
    const std::size_t value = alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// ERR_get_error takes the oldest code off the thread's error queue, so each call consumes one; it
// is 0 when none is queued.
std::string openssl_failure() {
  return "OpenSSL status " + std::to_string(ERR_get_error());
}

Key hmac(std::string_view key, std::string_view message) {
  Key out{};
  unsigned length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
           &length) == nullptr ||
      length != out.size())
    throw RelayError(openssl_failure());
  return out;
}

// The view does not own the bytes, so the key must outlive it.
std::string_view view(const Key& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw RelayError("The system's random source failed.");
  return out;
}

// Having the purpose in the tag keeps a text sealed for "snap" from opening as "change". The IV
// and ciphertext need no separator, because open_sealed cuts the IV at a fixed length.
std::string tag_input(std::string_view purpose, std::string_view iv, std::string_view ciphertext) {
  std::string input(VERSION_TAG);
  input += '|';
  input += purpose;
  input += '|';
  input += iv;
  input += ciphertext;
  return input;
}

// One routine serves both directions. The IV must be 16 bytes, since OpenSSL reads a whole block
// from the pointer without being told a length.
std::string aes(bool encrypt, const Key& key, std::string_view iv, std::string_view input) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(),
                                reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
    throw RelayError(openssl_failure());
  // Padding adds 1 to 16 bytes, so 16 bytes of input encrypt to 32. The extra block is room for
  // that, and the resize below trims what was not used.
  std::string out(input.size() + 16, '\0');
  int written = 0;
  int last = 0;
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), to, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), to + written, &last) != 1)
    throw RelayError(openssl_failure());
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

std::string gzip(std::string_view text) {
  z_stream zs{};
  // A window of 15 bits, with 16 added to make zlib write the gzip format instead of its own.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw RelayError("gzip could not start");
  // zlib keeps a pointer to this header, so it must live until deflate has run. Being all zero, it
  // makes the header bytes independent of the time and the platform.
  gz_header header{};  // no name, no comment, modification time zero
  deflateSetHeader(&zs, &header);
  // The bound is taken after the header is set, so it covers the whole output and a single deflate
  // call with Z_FINISH can complete.
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (status != Z_STREAM_END) throw RelayError("gzip failed");
  return out;
}

std::string gunzip(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw RelayError("gunzip could not start");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[1 << 16];
  int status = Z_OK;
  // Z_OK means there is more to do. The end of the stream and every failure leave the loop, and
  // only Z_STREAM_END is accepted after it.
  while (status == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    status = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
    // Tested after each chunk, so a small input that expands enormously is stopped at most 64 KiB
    // past the limit.
    if (out.size() > LARGEST_PAYLOAD) status = Z_MEM_ERROR;
    // With the input used up and room left in the chunk, inflate has nothing more to give. A full
    // chunk may still have output waiting, so that case goes round again.
    if (status == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) status = Z_DATA_ERROR;  // cut short
  }
  inflateEnd(&zs);
  if (status != Z_STREAM_END) throw RelayError("the payload is not gzip");
  return out;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  return encode(bytes, URL_SAFE, false);
}

std::optional<std::string> from_base64url(std::string_view text) {
  return decode(text, URL_SAFE, false);
}

std::string payload_text(const nlohmann::json& object) {
  // The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
  return object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Keys keys(std::string_view secret) {
  if (secret.size() != SECRET_BYTES) throw RelayError("the relay key must be 32 bytes");
  // The extract step: the version tag is the HMAC key and the secret is the message, not the other
  // way round.
  const Key prk = hmac(VERSION_TAG, secret);
  // The byte 1 after each label is HKDF's block counter. One HMAC output is 32 bytes, a full Key,
  // so no second block is needed. The labels make the two keys differ.
  return {hmac(view(prk), std::string("enc\x01", 4)), hmac(view(prk), std::string("mac\x01", 4))};
}

namespace {
std::string seal_text_with_iv(std::string_view secret, std::string_view purpose, std::string_view text,
                              bool compress, std::string_view iv) {
  const Keys k = keys(secret);
  // The compressed text is a temporary that lasts until aes has returned. The tag is then made
  // over the ciphertext, which lets open_sealed reject a text without decrypting it.
  const std::string ciphertext = aes(true, k.encryption, iv, compress ? gzip(text) : text);
  const Key tag = hmac(view(k.authentication), tag_input(purpose, iv, ciphertext));
  std::string sealed(iv);
  sealed += ciphertext;
  sealed += view(tag);
  // Five bytes of uncompressed text make 16 + 16 + 32 = 64 bytes here, which is 88 characters.
  return encode(sealed, STANDARD, true);
}
}  // namespace

namespace detail {
std::string seal_with_iv(std::string_view secret, std::string_view purpose, const nlohmann::json& object,
                         bool compress, std::string_view iv) {
  return seal_text_with_iv(secret, purpose, payload_text(object), compress, iv);
}
}  // namespace detail

std::string seal_text(std::string_view secret, std::string_view purpose, std::string_view payload,
                      bool compress) {
  // The payload is sealed byte for byte, without being parsed or written anew.
  return seal_text_with_iv(secret, purpose, payload, compress, random_bytes(IV_BYTES));
}

std::string seal(std::string_view secret, std::string_view purpose, const nlohmann::json& object,
                 bool compress) {
  return detail::seal_with_iv(secret, purpose, object, compress, random_bytes(IV_BYTES));
}

nlohmann::json open_sealed(std::string_view secret, std::string_view purpose, std::string_view blob,
                           bool compressed) {
  const Keys k = keys(secret);
  const auto raw = decode(blob, STANDARD, true);
  if (!raw) throw RelayError("not Base64");
  // This has to precede the slicing: for a shorter text the unsigned subtraction for the
  // ciphertext's length would wrap around.
  if (raw->size() < SHORTEST) throw RelayError("too short");
  const std::string_view all(*raw);
  const std::string_view iv = all.substr(0, IV_BYTES);
  const std::string_view ciphertext = all.substr(IV_BYTES, all.size() - IV_BYTES - TAG_BYTES);
  const std::string_view tag = all.substr(all.size() - TAG_BYTES);
  // Computed with the caller's purpose, so a wrong purpose shows up as a signature that does not
  // match.
  const Key expected = hmac(view(k.authentication), tag_input(purpose, iv, ciphertext));
  if (CRYPTO_memcmp(expected.data(), tag.data(), TAG_BYTES) != 0)
    throw RelayError("signature does not match");
  const std::string plain = aes(false, k.encryption, iv, ciphertext);
  try {
    return util::parse_json(compressed ? gunzip(plain) : plain);
  } catch (const RelayError&) {
    throw;
  } catch (const std::exception& e) {
    throw RelayError(std::string("the payload is not JSON: ") + e.what());
  }
}

RelayState load(const std::filesystem::path& folder) {
  RelayState state;
  try {
    const auto text = util::read_file(folder / STATE_FILE);
    if (!text) return state;
    const nlohmann::json doc = util::parse_json(*text);
    if (!doc.is_object()) return state;
    const auto box = util::member_text(doc, "box");
    const auto secret_text = util::member_text(doc, "secret");
    const auto secret = secret_text ? from_base64url(*secret_text) : std::nullopt;
    // Box and secret are taken only together, and `enabled` is read only with them, so an enabled
    // state from here has both.
    if (box && !box->empty() && secret && secret->size() == SECRET_BYTES) {
      state.box = *box;
      state.secret = *secret;
      const nlohmann::json* enabled = util::member(doc, "enabled");
      state.enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
    }
    if (const nlohmann::json* log = util::member(doc, "log"); log != nullptr && log->is_array()) {
      // Keeps the newest entries, which stand last: of 250 the first 50 are skipped.
      const std::size_t skip = log->size() > LOG_ENTRIES ? log->size() - LOG_ENTRIES : 0;
      state.log = nlohmann::json(log->begin() + static_cast<std::ptrdiff_t>(skip), log->end());
    }
    if (const nlohmann::json* retry = util::member(doc, "retry"); retry != nullptr && retry->is_array())
      state.retry = *retry;
  } catch (...) {
    // A new empty state, so that a failure halfway does not hand back the fields filled before it.
    return RelayState{};
  }
  return state;
}

void save(const std::filesystem::path& folder, const RelayState& state) {
  nlohmann::ordered_json doc;
  doc["enabled"] = state.enabled;
  doc["box"] = state.box ? nlohmann::ordered_json(*state.box) : nlohmann::ordered_json(nullptr);
  // The secret is raw bytes, which need not be valid UTF-8 as a JSON string requires, so it is
  // stored in the form that load decodes.
  doc["secret"] =
      state.secret ? nlohmann::ordered_json(base64url(*state.secret)) : nlohmann::ordered_json(nullptr);
  doc["log"] = state.log;
  doc["retry"] = state.retry;
  util::write_file_atomic(folder / STATE_FILE, doc.dump());
}

// `enabled` carries over from the given state. Log and retry belong to the old mailbox and are
// emptied with it. The work is done on a copy, so a failing random source leaves the caller's
// state as it was.
RelayState fresh(const RelayState& state) {
  RelayState out = state;
  out.box = base64url(random_bytes(BOX_BYTES));
  out.secret = random_bytes(SECRET_BYTES);
  out.log = nlohmann::json::array();
  out.retry = nlohmann::json::array();
  return out;
}

std::optional<std::string> link(const RelayState& state, std::string_view phone_page) {
  if (!state.box || !state.secret) return std::nullopt;
  // Box and secret follow the "#" because browsers do not send that part of an address to the
  // server that provides the page.
  return std::string(phone_page) + "#b=" + *state.box + "&k=" + base64url(*state.secret);
}

}  // namespace ferrowin::phone::relay
