// Ed25519 signing keys through libcrypto: key pairs, the PEM secret key file,
// the public key line, key ids, signing and checking. Signature layer.
#include "core/signature/signing_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/file_handle.h"
#include "core/signature/sha256.h"

namespace qx {

namespace {

// Key files are a few hundred bytes; anything much larger is no key file.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;
constexpr std::string_view kEncryptedPem = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view kPlainPem = "-----BEGIN PRIVATE KEY-----";

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::shared_ptr<evp_pkey_st> Own(EVP_PKEY* key) {
  return key == nullptr ? nullptr : std::shared_ptr<evp_pkey_st>(key, &EVP_PKEY_free);
}

// The whole of a small file, or an error naming it.
SignatureResult<std::string> ReadSmallFile(const std::string& path) {
  const FilePtr file(std::fopen(path.c_str(), "rbe"));
  if (!file) {
    return SignatureResult<std::string>::Failure(path + ": " + std::strerror(errno));
  }
  std::string bytes(kMaxKeyFileBytes + 1, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  if (std::ferror(file.get()) != 0) {
    return SignatureResult<std::string>::Failure(path + ": cannot be read");
  }
  if (bytes.size() > kMaxKeyFileBytes) {
    return SignatureResult<std::string>::Failure(path + ": too large for a key file");
  }
  return {std::move(bytes), {}};
}

// Creates |path|, which must not exist, with |mode| and |bytes|. Empty, or
// the error (and no file).
std::string WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return errno == EEXIST ? path + " already exists; a key file is never overwritten"
                           : path + ": " + std::strerror(errno);
  }
  int problem = ::fchmod(fd, mode) == 0 ? 0 : errno;
  for (size_t done = 0; problem == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      problem = n == 0 ? EIO : errno;
    }
  }
  if (problem == 0 && ::fsync(fd) != 0) {
    problem = errno;
  }
  if (::close(fd) != 0 && problem == 0) {
    problem = errno;
  }
  if (problem != 0) {
    ::unlink(path.c_str());
    return path + ": cannot be written: " + std::strerror(problem);
  }
  return {};
}

// Hands the passphrase to libcrypto's PEM reader; |data| is the string_view.
int PassphraseCallback(char* buffer, int size, int /*rwflag*/, void* data) {
  const auto* passphrase = static_cast<const std::string_view*>(data);
  if (passphrase->empty() || passphrase->size() > static_cast<size_t>(size)) {
    return -1;
  }
  std::memcpy(buffer, passphrase->data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

}  // namespace

SigningKey::SigningKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {
  unsigned char raw[kPublicKeyBytes];
  size_t length = sizeof raw;
  if (key_ && EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) == 1 &&
      length == kPublicKeyBytes) {
    public_key_.assign(reinterpret_cast<const char*>(raw), length);
  } else {
    key_.reset();
  }
}

SignatureResult<SigningKey> MakeSigningKey() {
  SigningKey key(Own(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")));
  if (key.empty()) {
    ERR_clear_error();
    return SignatureResult<SigningKey>::Failure("no Ed25519 key could be made");
  }
  return {key, {}};
}

std::string KeyId(std::string_view public_key) {
  return Sha256Of(public_key).substr(0, kKeyIdLength);
}

std::string PublicKeyLine(std::string_view public_key) {
  return std::string(kPublicKeyKind) + " " + Base64Of(public_key) + " " + KeyId(public_key);
}

SignatureResult<std::string> ParsePublicKeyLine(std::string_view line) {
  using Result = SignatureResult<std::string>;
  const std::string kind = std::string(kPublicKeyKind) + " ";
  if (line.substr(0, kind.size()) != kind) {
    return Result::Failure("not a public key line (it starts with \"" + kind + "\")");
  }
  line.remove_prefix(kind.size());
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    return Result::Failure("the public key line has no key id");
  }
  Result key = DecodeBase64(line.substr(0, space), kPublicKeyBytes);
  if (!key.ok()) {
    return Result::Failure("the public key is not " + key.error);
  }
  if (line.substr(space + 1) != KeyId(key.value)) {
    return Result::Failure("the key id is not " + KeyId(key.value) + ", the id of the key");
  }
  return key;
}

SignatureResult<std::string> ReadPublicKeyFile(const std::string& path) {
  SignatureResult<std::string> text = ReadSmallFile(path);
  if (!text.ok()) {
    return text;
  }
  if (text.value.empty() || text.value.back() != '\n') {
    return SignatureResult<std::string>::Failure(path + ": the line does not end in a line feed");
  }
  text.value.pop_back();
  SignatureResult<std::string> key = ParsePublicKeyLine(text.value);
  if (!key.ok()) {
    key.error = path + ": " + key.error;
  }
  return key;
}

std::string SaveSigningKey(const SigningKey& key, const std::string& path,
                           std::string_view passphrase) {
  if (key.empty()) {
    return "no key to save";
  }
  if (passphrase.size() > kMaxPassphraseBytes) {
    return "the passphrase is longer than " + std::to_string(kMaxPassphraseBytes) + " bytes";
  }
  const std::string public_path = path + std::string(kPublicKeySuffix);
  for (const std::string& file : {path, public_path}) {
    struct stat status;
    if (::lstat(file.c_str(), &status) == 0) {
      return file + " already exists; a key file is never overwritten";
    }
  }
  const Bio bio(BIO_new(BIO_s_secmem()), &BIO_free);
  const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_256_cbc();
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key.handle().get(), cipher, passphrase.data(),
                                    static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
    ERR_clear_error();
    return path + ": the key cannot be encoded";
  }
  char* pem = nullptr;
  const long pem_size = BIO_get_mem_data(bio.get(), &pem);
  std::string problem =
      WriteNewFile(path, std::string_view(pem, static_cast<size_t>(pem_size)), S_IRUSR | S_IWUSR);
  if (!problem.empty()) {
    return problem;
  }
  problem = WriteNewFile(public_path, PublicKeyLine(key.public_key()) + "\n", 0644);
  if (!problem.empty()) {
    ::unlink(path.c_str());
  }
  return problem;
}

SignatureResult<bool> SigningKeyIsEncrypted(const std::string& path) {
  SignatureResult<std::string> text = ReadSmallFile(path);
  const bool encrypted = text.value.find(kEncryptedPem) != std::string::npos;
  const bool plain = text.value.find(kPlainPem) != std::string::npos;
  OPENSSL_cleanse(text.value.data(), text.value.size());
  if (!text.ok()) {
    return SignatureResult<bool>::Failure(text.error);
  }
  if (encrypted == plain) {
    return SignatureResult<bool>::Failure(path + ": not a secret key file (PKCS#8 PEM)");
  }
  return {encrypted, {}};
}

SignatureResult<SigningKey> LoadSigningKey(const std::string& path, std::string_view passphrase) {
  using Result = SignatureResult<SigningKey>;
  const SignatureResult<bool> encrypted = SigningKeyIsEncrypted(path);
  if (!encrypted.ok()) {
    return Result::Failure(encrypted.error);
  }
  if (encrypted.value && passphrase.empty()) {
    return Result::Failure(path + ": the key is encrypted and no passphrase was given");
  }
  SignatureResult<std::string> text = ReadSmallFile(path);
  if (!text.ok()) {
    return Result::Failure(text.error);
  }
  EVP_PKEY* raw = nullptr;
  if (const Bio bio(BIO_new_mem_buf(text.value.data(), static_cast<int>(text.value.size())),
                    &BIO_free);
      bio) {
    raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, &PassphraseCallback, &passphrase);
  }
  OPENSSL_cleanse(text.value.data(), text.value.size());
  ERR_clear_error();
  const std::shared_ptr<evp_pkey_st> owned = Own(raw);
  if (!owned) {
    return Result::Failure(encrypted.value ? path + ": wrong passphrase"
                                           : path + ": the secret key cannot be read");
  }
  if (EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_ED25519) {
    return Result::Failure(path + ": not an Ed25519 key");
  }
  return {SigningKey(owned), {}};
}

SignatureResult<std::string> SignBytes(const SigningKey& key, std::string_view bytes) {
  using Result = SignatureResult<std::string>;
  if (key.empty()) {
    return Result::Failure("no key to sign with");
  }
  const MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(kSignatureBytes, '\0');
  size_t length = signature.size();
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.handle().get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
      length != kSignatureBytes) {
    ERR_clear_error();
    return Result::Failure("the bytes cannot be signed");
  }
  return {std::move(signature), {}};
}

bool VerifyBytes(std::string_view public_key, std::string_view bytes, std::string_view signature) {
  if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) {
    return false;
  }
  const std::shared_ptr<evp_pkey_st> key = Own(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
      public_key.size()));
  const MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const bool good =
      key && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) == 1;
  ERR_clear_error();
  return good;
}

std::string Base64Of(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

SignatureResult<std::string> DecodeBase64(std::string_view text, size_t size) {
  using Result = SignatureResult<std::string>;
  const std::string what = "the base64 of " + std::to_string(size) + " bytes";
  // The padded encoding has one length; a decoding that encodes back to the
  // same text rules out blanks, stray characters and non-zero padding bits.
  if (text.size() != 4 * ((size + 2) / 3)) {
    return Result::Failure(what);
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) < 0) {
    return Result::Failure(what);
  }
  bytes.resize(size);
  if (Base64Of(bytes) != text) {
    return Result::Failure(what);
  }
  return {std::move(bytes), {}};
}

}  // namespace qx
