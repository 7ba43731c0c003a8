// The S/MIME output of the mail writer.
#include "connectors/mapi/smime_output.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/toolkit_state.h"

namespace qp::exh {

// Turns a finished MIME item into DER-encoded enveloped data for one recipient certificate, and
// rewrites a detached signature file as a multipart/signed text message. The enciphering path
// splits the switch value into path and password, loads the certificate as PEM or PKCS#12 into the
// connector's state when first needed, and reuses it from there for later items. OpenSSL objects
// sit in unique_ptr with small deleters, so an early return frees them. Both entry points build
// their result in a work file and only then put it at the target path.
void FreeCertificate::operator()(X509 *certificate) const { X509_free(certificate); }
void FreeKey::operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }

LegacyContext::LegacyContext() : context_(OSSL_LIB_CTX_new()) {
    if (!context_)
        return;
    // Loading a provider by name stops OpenSSL from falling back to the default one in this
    // context, so both are loaded: the legacy one for RC2, the default one for the other
    // algorithms.
    default_ = OSSL_PROVIDER_load(context_, "default");
    legacy_ = OSSL_PROVIDER_load(context_, "legacy");
    // With only one provider loaded, get() gives nullptr, yet the destructor still unloads the one
    // that did load.
    usable_ = default_ && legacy_;
}

LegacyContext::~LegacyContext() {
    // The providers are let go before their context, or the context keeps
    // what they hold.
    if (legacy_)
        (void)OSSL_PROVIDER_unload(legacy_);
    if (default_)
        (void)OSSL_PROVIDER_unload(default_);
    // Freeing a null context does nothing, which covers a constructor that stopped early.
    OSSL_LIB_CTX_free(context_);
}

bool SmimeSettings::pem() const { return findNoCase(certificatePath, ".pem") != std::string::npos; }

SmimeSettings smimeSettingsOf(const std::string &value) {
    SmimeSettings settings;
    const std::size_t bar = value.find('|');
    // Without a bar, find gives npos and substr takes the whole value as the path, with an empty
    // password. Only the first bar splits: "a.p12|x|y" gives the path "a.p12" and the password
    // "x|y".
    settings.certificatePath = value.substr(0, bar);
    if (bar != std::string::npos)
        settings.password = value.substr(bar + 1);
    return settings;
}

namespace {

struct FreeBio {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct FreeCms {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
struct FreePkcs12 {
    void operator()(PKCS12 *p12) const { PKCS12_free(p12); }
};
// Frees the stack alone, not its certificates: the one pushed in encipher still belongs to the
// connector's state and serves the next item.
struct FreeCertificateStack {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

// Hands OpenSSL the password of an encrypted PEM key; never asks on a
// terminal (OpenSSL's own callback would when no password was given).
int passwordCallback(char *buffer, int size, int, void *user) {
    const auto *password = static_cast<const std::string *>(user);
    // A password longer than OpenSSL's buffer is refused instead of cut, and an empty one counts
    // as none; -1 makes the PEM read fail.
    if (!password || password->empty() || password->size() > static_cast<std::size_t>(size))
        return -1;
    // No terminator is copied, since OpenSSL goes by the returned length.
    std::memcpy(buffer, password->data(), password->size());
    return static_cast<int>(password->size());
}

// Whether the key file was read: the certificate may be read on its own
// (and then stays, with the warning of the missing key).
bool readPemFile(SmimeKeys &keys, const SmimeSettings &settings) {
    FileHandle file = openFile(settings.certificatePath, "rb");
    if (!file) {
        com_Log("QP Warning: unable to open certificate file");
        com_Log("QP Warning: unable to initialize encryption");
        return false;
    }
    std::string password = settings.password;
    keys.certificate.reset(PEM_read_X509(file.get(), nullptr, passwordCallback, &password));
    // Each PEM read skips blocks of other kinds, so starting again from the top finds the key
    // whether it stands before or after the certificate.
    std::rewind(file.get());
    keys.key.reset(PEM_read_PrivateKey(file.get(), nullptr, passwordCallback, &password));
    if (!keys.certificate || !keys.key) {
        com_Log("QP Warning: unable to get rkey or rcert");
        return false;
    }
    return true;
}

// Parses a PKCS#12 file's bytes in the library context `context` (nullptr:
// the process's own).
bool parsePkcs12(SmimeKeys &keys, const std::string &bytes, const std::string &password, OSSL_LIB_CTX *context) {
    // Decoding and parsing pick up the thread's default context, so it is switched for these calls
    // and put back before the first return below.
    OSSL_LIB_CTX *before = context ? OSSL_LIB_CTX_set0_default(context) : nullptr;
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    std::unique_ptr<PKCS12, FreePkcs12> p12(d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())));
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    const bool parsed = p12 && PKCS12_parse(p12.get(), password.c_str(), &key, &certificate, nullptr) == 1;
    if (context)
        (void)OSSL_LIB_CTX_set0_default(before);
    if (!parsed)
        return false;
    // Ownership passes to `keys` here. A file that parses but holds no certificate still sets the
    // key and gives false; the caller then clears both.
    keys.key.reset(key);
    keys.certificate.reset(certificate);
    return keys.certificate != nullptr;
}

bool readPkcs12File(SmimeKeys &keys, const SmimeSettings &settings) {
    FileHandle file = openFile(settings.certificatePath, "rb");
    if (!file) {
        com_Log("QP Warning: unable to open certificate");
        com_Log("QP Warning: unable to initialize encryption");
        return false;
    }
    std::string bytes;
    char chunk[16384];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;)
        bytes.append(chunk, got);
    // This trial decoding needs no password, so it tells a file that is not PKCS#12 ("unable to
    // read") from one that fails later on its password or algorithms ("unable to parse"). d2i
    // moves the pointer it is given, hence the separate `at`.
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    std::unique_ptr<PKCS12, FreePkcs12> readable(d2i_PKCS12(nullptr, &at, static_cast<long>(bytes.size())));
    if (!readable) {
        com_Log("QP Warning: unable to read certificate");
        com_Log("QP Warning: unable to initialize encryption");
        return false;
    }
    if (parsePkcs12(keys, bytes, settings.password, nullptr))
        return true;
    // Older exports encipher with RC2-40, which only OpenSSL's legacy
    // provider knows; it is loaded into a library context of our own, so
    // the rest of the process keeps the default algorithms alone.
    auto legacy = std::make_unique<LegacyContext>();
    if (legacy->get() && parsePkcs12(keys, bytes, settings.password, legacy->get())) {
        // The context must outlive the key and certificate made in it, so it moves into the state
        // beside them.
        keys.legacyContext = std::move(legacy);
        return true;
    }
    // Drops whatever a failed attempt left, while `legacy` still exists, so that nothing outlives
    // its context and the next item starts the load afresh.
    keys.key.reset();
    keys.certificate.reset();
    com_Log("QP Warning: unable to parse certificate");
    com_Log("QP Warning: unable to initialize encryption");
    return false;
}

// Reads the certificate unless one is loaded. False when this item cannot
// be enciphered.
bool loadCertificate(ExhState &state) {
    SmimeKeys &keys = state.smime;
    // Only the certificate is tested, as enciphering needs no private key. After a failed load
    // that left none, the next item reads the file again and logs its warnings again.
    if (keys.certificate)
        return true;
    const SmimeSettings settings = smimeSettingsOf(state.switches.smime);
    const bool read = settings.pem() ? readPemFile(keys, settings) : readPkcs12File(keys, settings);
    // Even a successful load can leave errors queued, as when the first PKCS#12 attempt failed and
    // the legacy one worked; later OpenSSL calls should not find them.
    ERR_clear_error();
    if (read)
        com_Log("Successfully opened SSL key file");
    return read;
}

Status encipher(ExhState &state, const std::string &mimePath, const std::string &encipheredPath,
                const std::string &outputPath) {
    if (!loadCertificate(state))
        return Status::failure("the S/MIME certificate could not be read");
    std::unique_ptr<STACK_OF(X509), FreeCertificateStack> recipients(sk_X509_new_null());
    if (!recipients || sk_X509_push(recipients.get(), state.smime.certificate.get()) <= 0) {
        com_Log("QP Warning: unable to create recipient");
        return Status::failure("unable to create recipient");
    }
    std::unique_ptr<BIO, FreeBio> in(BIO_new_file(mimePath.c_str(), "rb"));
    if (!in) {
        com_Log("QP Warning: unable to open unencrypted mime file");
        return Status::failure("unable to open unencrypted mime file " + mimePath);
    }
    // Flags of 0 leave out streaming, so the whole input is read and enciphered before the call
    // returns, and leave out binary mode, so OpenSSL turns line ends into the CRLF of canonical
    // MIME.
    std::unique_ptr<CMS_ContentInfo, FreeCms> cms(CMS_encrypt(recipients.get(), in.get(), EVP_des_ede3_cbc(), 0));
    if (!cms) {
        com_Log("QP Warning: unable to encrypt mime file");
        return Status::failure("unable to encrypt mime file");
    }
    std::unique_ptr<BIO, FreeBio> out(BIO_new_file(encipheredPath.c_str(), "wb"));
    if (!out) {
        com_Log("QP Warning: unable to open output p7m file");
        return Status::failure("unable to open output p7m file " + encipheredPath);
    }
    // The flush brings out write errors, such as a full disk, that buffering would otherwise hide
    // until the close.
    if (i2d_CMS_bio(out.get(), cms.get()) != 1 || BIO_flush(out.get()) != 1) {
        com_Log("QP Warning: unable to create p7m file");
        return Status::failure("unable to create p7m file " + encipheredPath);
    }
    // Closes the work file before it is copied by name.
    out.reset();
    if (com_fcopy(encipheredPath.c_str(), outputPath.c_str()) < 0) {
        com_Log("QP Warning: unable to copy the p7m file to %s", outputPath.c_str());
        return Status::failure("unable to copy the p7m file to " + outputPath);
    }
    return Status::success();
}

} // namespace

Status EncryptMimeFile(ExhState &state, const std::string &outputPath, const std::string &workDir) {
    // The names are joined without a separator, so `workDir` must end in one.
    const std::string mimePath = workDir + kMimeFileName;
    const std::string encipheredPath = workDir + kEncipheredFileName;
    Status status = encipher(state, mimePath, encipheredPath, outputPath);
    ERR_clear_error();
    // By now encipher has returned and its BIOs are closed, which Windows requires before a file
    // can be removed.
    std::remove(mimePath.c_str());
    std::remove(encipheredPath.c_str());
    // A copy that broke off may have left part of the output, so a failed item leaves no file
    // there.
    if (!status.ok())
        std::remove(outputPath.c_str());
    return status;
}

Status WrapSignedMessage(const std::string &path, const std::string &workDir, const std::string &text) {
    FileHandle signature = openFile(path, "rb");
    const std::string wrapperPath = workDir + kSignedWrapperFileName;
    // The wrapper is created only once the signature is open, so a missing signature leaves no
    // work file.
    FileHandle wrapper = signature ? openFile(wrapperPath, "wb") : FileHandle();
    if (!signature || !wrapper) {
        com_Log("QP Warning: unable to build the signed message from %s", path.c_str());
        return Status::failure("unable to build the signed message from " + path);
    }
    const std::string boundary = kSignedBoundary;
    std::string out = "MIME-Version: 1.0\nX-MimeOLE: Produced By Microsoft MimeOLE V6.00.2800.1165\n";
    out += "Content-Type: multipart/signed;protocol=\"application/x-pkcs7-signature\";micalg=sha1;boundary=\"" +
           boundary + "\"\n";
    out += "\nThis is a multi-part message in MIME format.\n\n";
    out += "--" + boundary + "\nContent-Type: text/plain; charset=\"us-ascii\"\n";
    out += "Content-Transfer-Encoding: 7bit\n\n";
    out += text + "\n";
    out += "--" + boundary + "\nContent-Type: application/x-pkcs7-signature;name=\"smime.p7s\"\n";
    out += "Content-Transfer-Encoding: base64\nContent-Disposition: attachment;filename=\"smime.p7s\"\n";
    out += "Content-Description: S/MIME Cryptographic Signature\n\n";
    // The signature goes through the builder's encoder state, in lines of
    // 76 characters that end in LF alone.
    toolkit::ToolkitSettings lines;
    lines.Base64LineBreaks = true;
    lines.Base64LfOnly = true;
    toolkit::Base64EncoderState &encoder = toolkit::toolkitState().base64;
    // The encoder state is shared through the toolkit, so bytes or a column left from an earlier
    // use are cleared first.
    encoder.pending = 0;
    encoder.column = 0;
    bool written = true;
    char chunk[16384];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, signature.get())) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            // Groups carry over chunk borders, because `pending` lives in the encoder; the loop
            // relies on putBase64Group emptying the group each time it reaches 3.
            encoder.group[encoder.pending++] = static_cast<unsigned char>(chunk[i]);
            if (encoder.pending == 3)
                toolkit::putBase64Group(encoder, lines, out, false, kSignedBase64LineWidth);
        }
        // The first pass also writes the headers and text gathered above; for an empty signature
        // the write after the loop does.
        written = written && std::fwrite(out.data(), 1, out.size(), wrapper.get()) == out.size();
        out.clear();
    }
    // Writes the last one or two bytes: a signature of 100 bytes makes 33 full groups and leaves 1
    // pending here.
    toolkit::putBase64Group(encoder, lines, out, false, kSignedBase64LineWidth);
    out += "\n--" + boundary + "--\n";
    written = written && std::fwrite(out.data(), 1, out.size(), wrapper.get()) == out.size();
    // The signature file is closed before it is replaced, as Windows does not replace an open one.
    signature.reset();
    // closeWritten stands first so that the wrapper is closed even after a failed write, and can
    // then be removed.
    if (!closeWritten(wrapper) || !written) {
        std::remove(wrapperPath.c_str());
        com_Log("QP Warning: unable to build the signed message from %s", path.c_str());
        return Status::failure("unable to write " + wrapperPath);
    }
    // On Windows rename fails when the target exists, so the copy over it is the usual way there;
    // elsewhere it helps across file systems.
    if (std::rename(wrapperPath.c_str(), path.c_str()) != 0) {
        const long copied = com_fcopy(wrapperPath.c_str(), path.c_str());
        std::remove(wrapperPath.c_str());
        if (copied < 0)
            return Status::failure("unable to replace " + path);
    }
    return Status::success();
}

} // namespace qp::exh
