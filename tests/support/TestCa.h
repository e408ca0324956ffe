#pragma once
// A certificate authority of a test's own, made with Debian's openssl in a
// folder: a self-signed authority, and server certificates it signs for
// the names given, valid from now or for dates of their own (`openssl ca`
// takes dates in the past). Nothing is installed anywhere: a test hands the
// authority to SetExtraRankingAuthoritiesForTesting.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>

class TestCa {
public:
    // A server certificate and its key, as files and as Qt reads them.
    struct Issued {
        QString certificatePath, keyPath;
        QSslCertificate certificate() const { return QSslCertificate::fromPath(certificatePath).value(0); }
        QSslKey key() const
        {
            QFile f(keyPath);
            return f.open(QIODevice::ReadOnly) ? QSslKey(f.readAll(), certificate().publicKey().algorithm()) : QSslKey();
        }
        // What a test server answers with.
        QSslConfiguration serverConfiguration() const
        {
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            c.setLocalCertificate(certificate());
            c.setPrivateKey(key());
            c.setPeerVerifyMode(QSslSocket::VerifyNone);
            return c;
        }
        bool ok() const { return !certificate().isNull() && !key().isNull(); }
    };

    // Makes the authority in `dir` (created), named `name`.
    TestCa(const QString &dir, const QString &name) : dir_(dir)
    {
        openssl_ = QStandardPaths::findExecutable("openssl");
        if (openssl_.isEmpty() || !QDir().mkpath(dir))
            return;
        const QString d = QDir(dir).absolutePath();
        const QByteArray config =
            "[ ca ]\ndefault_ca = test_ca\n"
            "[ test_ca ]\ndatabase = " + QFile::encodeName(d) + "/index.txt\n"
            "new_certs_dir = " + QFile::encodeName(d) + "\n"
            "certificate = " + QFile::encodeName(d) + "/ca.pem\n"
            "private_key = " + QFile::encodeName(d) + "/ca.key\n"
            "serial = " + QFile::encodeName(d) + "/serial\n"
            "default_md = sha256\npolicy = any_name\nunique_subject = no\n"
            "[ any_name ]\ncommonName = supplied\n"
            "[ req ]\ndistinguished_name = req_name\nprompt = no\n"
            "[ req_name ]\nCN = unnamed\n"
            "[ authority ]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
            "subjectKeyIdentifier = hash\n";
        if (!write("ca.cnf", config) || !write("index.txt", "") || !write("serial", "01\n"))
            return;
        ok_ = run({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-noenc",
                   "-keyout", path("ca.key"), "-out", path("ca.pem"), "-subj", "/CN=" + name, "-days", "3650",
                   "-config", path("ca.cnf"), "-extensions", "authority"});
    }
    bool ok() const { return ok_; }
    QString certificatePath() const { return path("ca.pem"); }
    QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(certificatePath()); }

    // A server certificate named `stem` for `altNames` ("IP:127.0.0.1",
    // "DNS:host"), valid for 30 days from now, or from `start` to `end`
    // (YYYYMMDDHHMMSSZ); its key a P-256 one, or as `newKey` says
    // ("rsa:1024").
    Issued issue(const QString &stem, const QString &altNames, const QString &start = {}, const QString &end = {},
                 const QString &newKey = {})
    {
        Issued out {path(stem + ".pem"), path(stem + ".key")};
        const QByteArray ext = "[ server ]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                               "extendedKeyUsage = serverAuth\nauthorityKeyIdentifier = keyid\n"
                               "subjectAltName = " + altNames.toLatin1() + "\n";
        if (!ok_ || !write(stem + ".ext", ext))
            return out;
        QStringList sign {"ca", "-batch", "-notext", "-config", path("ca.cnf"), "-in", path(stem + ".csr"),
                          "-out", out.certificatePath, "-extfile", path(stem + ".ext"), "-extensions", "server"};
        sign += start.isEmpty() ? QStringList {"-days", "30"} : QStringList {"-startdate", start, "-enddate", end};
        const QStringList key = newKey.isEmpty() ? QStringList {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}
                                                 : QStringList {newKey};
        if (!run(QStringList {"req", "-new", "-newkey"} + key +
                 QStringList {"-noenc", "-keyout", out.keyPath, "-out", path(stem + ".csr"), "-subj", "/CN=" + stem,
                              "-config", path("ca.cnf")}) ||
            !run(sign))
            return {};
        return out;
    }

private:
    QString path(const QString &name) const { return QDir(dir_).absoluteFilePath(name); }
    bool write(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    bool run(const QStringList &args) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(openssl_, args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(args.value(0)), p.readAll().constData());
            return false;
        }
        return true;
    }

    QString dir_;
    QString openssl_;
    bool ok_ = false;
};
