// The byte-level INI store: private-profile lookup rules, edits that keep
// the rest of the file, atomic replacement, and values that stay one line.
#include "platform/store/IniFile.h"
#include "platform/store/Paths.h"
#include "platform/store/TestHooks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

// The full disk, the modes and the read-only folder are brought about with
// POSIX calls; Windows has its own ways to refuse a replacement.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using Bytes = QByteArray;

namespace {
#ifdef _WIN32
// The file's number on its volume (an inode's counterpart), or 0.
quint64 FileId(const QString &path)
{
    // An access of 0 is enough to ask for a file's data about itself, and sharing everything keeps
    // this handle from getting in the way of others. OPEN_EXISTING makes a missing file fail
    // instead of creating it.
    HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. High 1 and low 2 give 0x100000002.
    return ok ? (quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : 0;
}
#else
// The file's inode, or 0.
quint64 FileId(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}
#endif
} // namespace

// Each test puts bytes on disk with write(), works on them through a TIniFile for path_, and
// compares the raw bytes with content() or ReadFile(). The hooks of SetIniFileFaultsForTesting are
// global to the program, so init() resets them before each row.
class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();
    void readBool_data();
    void readBool();
    void writeKeepsTheRest();
    void writeCreatesFileInOrder();
    void writeNeverInjectsALine();
    void shiftJisBytesRoundTrip();
    void writeReplacesAtomically();
    void writeFailureThrows();
    void unreadableFileThrows();
    void crInsideALineNeverReachesAValue_data();
    void crInsideALineNeverReachesAValue();
    void batchReplacesOnceWithTheSameBytes_data();
    void batchReplacesOnceWithTheSameBytes();
    void failedReplaceLeavesTheOldFile();
    void folderWithoutRoomForATemporaryFile_data();
    void folderWithoutRoomForATemporaryFile();
#ifdef _WIN32
    void refusedReplaceKeepsTheOldFile_data();
    void refusedReplaceKeepsTheOldFile();
#else
    void fullDiskNamesItsCause_data();
    void fullDiskNamesItsCause();
    void newFileModes_data();
    void newFileModes();
    void readOnlyFolderForReal();
#endif

private:
    QString write(const Bytes &content);
    Bytes content() const;
    // One folder serves all tests. Some of them compare its whole list of files, so a test that
    // creates another file here has to remove it again.
    QTemporaryDir dir_;
    QString path_;
};

void TestIniFile::init()
{
    path_ = dir_.filePath("t.INI");
    QFile::remove(path_);
    // A failed QCOMPARE returns from its test at once, so cleaning up here, before the next row,
    // also covers rows that ended early.
    SetIniFileFaultsForTesting({});
}

QString TestIniFile::write(const Bytes &content)
{
    // Opening truncates, and without QIODevice::Text no line ends are translated, so the file
    // holds exactly the given bytes. It is closed on return, before the caller's TIniFile reads
    // the path.
    QFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture");
    f.write(content);
    return path_;
}

Bytes TestIniFile::content() const
{
    // A missing file and an empty one look the same here. Tests that must tell them apart use
    // ReadFile(), which answers "<missing>".
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
}

void TestIniFile::read_data()
{
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<Bytes>("section");
    QTest::addColumn<Bytes>("key");
    QTest::addColumn<Bytes>("value");
    // One file holds several traps: a section and a key in other case, a line without an equals
    // sign, a commented key, and a second Name that must lose to the first. Only the blanks around
    // a value go, so the one inside "Taro Y" stays.
    const Bytes file = "; comment\r\n[Other]\r\nName=other\r\n\r\n[pelnor]\r\n  name  =  Taro Y  \r\n"
                       "EMail=\r\nx\r\n;Comment=hidden\r\nName=second\r\n";
    QTest::newRow("section and key in other case, blanks trimmed") << file << Bytes("Pelnor") << Bytes("Name") << Bytes("Taro Y");
    QTest::newRow("other section not read") << file << Bytes("Other") << Bytes("Name") << Bytes("other");
    // A key that is there but empty gives the empty value, not the default.
    QTest::newRow("empty value") << file << Bytes("Pelnor") << Bytes("EMail") << Bytes("");
    QTest::newRow("commented key is absent") << file << Bytes("Pelnor") << Bytes("Comment") << Bytes("<def>");
    QTest::newRow("missing key") << file << Bytes("Pelnor") << Bytes("COMPort") << Bytes("<def>");
    QTest::newRow("missing section") << file << Bytes("Nope") << Bytes("Name") << Bytes("<def>");
    QTest::newRow("LF-only file") << Bytes("[Pelnor]\nName=a\n") << Bytes("Pelnor") << Bytes("Name") << Bytes("a");
    QTest::newRow("no final line end") << Bytes("[Pelnor]\r\nName=a") << Bytes("Pelnor") << Bytes("Name") << Bytes("a");
    QTest::newRow("quotes kept") << Bytes("[Pelnor]\r\nComment=\"hi\"") << Bytes("Pelnor") << Bytes("Comment") << Bytes("\"hi\"");
    QTest::newRow("equals in value") << Bytes("[Pelnor]\r\nComment=a=b") << Bytes("Pelnor") << Bytes("Comment") << Bytes("a=b");
}

void TestIniFile::read()
{
    QFETCH(Bytes, file);
    QFETCH(Bytes, section);
    QFETCH(Bytes, key);
    QFETCH(Bytes, value);
    TIniFile ini(write(file));
    // No fixture contains "<def>", so getting it back proves that the key was taken as absent.
    QCOMPARE(ini.ReadString(section, key, "<def>"), value);
}

void TestIniFile::readBool_data()
{
    QTest::addColumn<Bytes>("stored");
    QTest::addColumn<bool>("value");
    // Any number other than 0 reads as true, not only 1.
    QTest::newRow("1") << Bytes("1") << true;
    QTest::newRow("2") << Bytes("2") << true;
    QTest::newRow("-1") << Bytes("-1") << true;
    QTest::newRow("0") << Bytes("0") << false;
    QTest::newRow("word") << Bytes("yes") << false;
    QTest::newRow("empty") << Bytes("") << false;
    // The hexadecimal form has to be understood: a decimal reading would stop at the x, give 0 and
    // so false.
    QTest::newRow("hex 0x") << Bytes("0x10") << true;
}

void TestIniFile::readBool()
{
    QFETCH(Bytes, stored);
    QFETCH(bool, value);
    TIniFile ini(write("[S]\r\nB=" + stored + "\r\n"));
    QCOMPARE(ini.ReadBool("S", "B", false), value);
    // The default here is the opposite of the one above, so a missing key is seen to return the
    // caller's default and not a fixed false.
    QCOMPARE(ini.ReadBool("S", "Missing", true), true);
}

void TestIniFile::writeKeepsTheRest()
{
    TIniFile ini(write("; top comment\r\n[Pelnor]\r\nName=old\r\nForeign=kept\r\n\r\n[Other]\r\nA=1\r\n"));
    // The match ignores case, and the line keeps the file's own spelling: Name=new, not NAME=new.
    ini.WriteString("pelnor", "NAME", "new");
    // A new key goes after the last line of its section that isn't blank, so the empty line before
    // [Other] still separates the two sections.
    ini.WriteString("Pelnor", "COMPort", "/dev/ttyUSB0");
    // A section the file lacks is added at the end, with no empty line before it.
    ini.WriteString("Third", "K", "v");
    QCOMPARE(content(), Bytes("; top comment\r\n[Pelnor]\r\nName=new\r\nForeign=kept\r\nCOMPort=/dev/ttyUSB0\r\n\r\n"
                              "[Other]\r\nA=1\r\n[Third]\r\nK=v\r\n"));
}

void TestIniFile::writeCreatesFileInOrder()
{
    TIniFile ini(path_);
    // An empty value still writes its line, and this first write also creates the file and the
    // section header.
    ini.WriteString("Pelnor", "Name", "");
    ini.WriteBool("Pelnor", "AutoClose", true);
    ini.WriteBool("Pelnor", "LowSpeed", false);
    QCOMPARE(content(), Bytes("[Pelnor]\r\nName=\r\nAutoClose=1\r\nLowSpeed=0\r\n"));
}

void TestIniFile::writeNeverInjectsALine()
{
    TIniFile ini(path_);
    // Each CR and each LF becomes one blank: the CR LF gives two, the lone LF and the lone CR one
    // each.
    ini.WriteString("Pelnor", "Name", "evil\r\nCOMPort=/dev/sda\nx\ry");
    QCOMPARE(content(), Bytes("[Pelnor]\r\nName=evil  COMPort=/dev/sda x y\r\n"));
    QCOMPARE(ini.ReadString("Pelnor", "COMPort", "<none>"), Bytes("<none>"));
}

void TestIniFile::shiftJisBytesRoundTrip()
{
    // Bytes the original program wrote come back unchanged, trail bytes
    // that look like a backslash (0x5C) or a bracket (0x5B) included.
    const Bytes name = "\x83\x5C\x83\x74\x83\x67\x83\x5B";
    // The bytes go through as they are, with no conversion to Unicode on the way, so a value is
    // read, copied to another key and compared byte for byte.
    TIniFile ini(write("[Pelnor]\r\nName=" + name + "\r\n"));
    QCOMPARE(ini.ReadString("Pelnor", "Name", ""), name);
    ini.WriteString("Pelnor", "Comment", name);
    QCOMPARE(ini.ReadString("Pelnor", "Comment", ""), name);
    QCOMPARE(content(), "[Pelnor]\r\nName=" + name + "\r\nComment=" + name + "\r\n");
}

void TestIniFile::writeReplacesAtomically()
{
    write("[Pelnor]\r\nName=a\r\n");
    const quint64 before = FileId(path_);
    // FileId gives 0 when it fails, and a 0 on either side would make the comparison of the two
    // numbers say nothing.
    QVERIFY(before != 0);
    TIniFile ini(path_);
    ini.WriteString("Pelnor", "Name", "b");
    // The file was replaced by a new one (rename), not rewritten in place,
    // and no temporary file is left beside it.
    const quint64 after = FileId(path_);
    QVERIFY(after != 0);
    QVERIFY(before != after);
    // Hidden files are listed too, so a leftover with a leading dot would show.
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"t.INI"});
    QCOMPARE(content(), Bytes("[Pelnor]\r\nName=b\r\n"));
}

void TestIniFile::writeFailureThrows()
{
    // Naming a file in a folder that doesn't exist is no error yet; the exception is due at the
    // write.
    TIniFile ini(dir_.filePath("no-such-folder/x.INI"));
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.WriteString("S", "K", "v"));
}

void TestIniFile::unreadableFileThrows()
{
    // A folder in place of the file: it exists and cannot be read as one.
    QDir(dir_.path()).mkdir("t.INI");
    TIniFile ini(path_);
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.ReadString("S", "K", ""));
    // QFile::remove in init() doesn't remove a folder, so this one would stay in the way of the
    // tests that follow.
    QDir(dir_.path()).rmdir("t.INI");
}

namespace {

// QDir sorts by name unless told otherwise, which is why the expected lists can be written in a
// fixed order.
QStringList FilesIn(const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

Bytes ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes("<missing>");
}

#ifndef _WIN32
// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
// 0100644 becomes 0644. A file that can't be examined gives -1, which is no mode at all.
int Mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The data goes out in a single write call because the kernel takes the id maps under /proc/self
// only that way. A short write counts as a failure.
bool WriteFile(const char *path, const Bytes &data)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ::write(fd, data.constData(), size_t(data.size())) == data.size();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Runs body in a child process that has mounted a 16 KiB tmpfs at mount,
// written file there with content and filled the rest of the disk. What
// body returns comes back, or "SKIP: ..." where no such mount can be made
// (it needs a user namespace, or root).
Bytes OnFullDisk(const QString &mount, const Bytes &content, const std::function<Bytes(const QString &file)> &body)
{
    int out[2];
    if (::pipe(out) != 0)
        return "SKIP: no pipe";
    // Both ids are read before unshare: in a new user namespace without a map yet, getuid and
    // getgid no longer return the outer ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // The child must leave here and never return into the test. _exit skips destructors and
        // exit handlers, so the child doesn't delete the parent's temporary folder or print test
        // results of its own.
        auto reply = [&](const Bytes &b) {
            (void)!::write(out[1], b.constData(), size_t(b.size()));
            ::_exit(0);
        };
        // An ordinary user may mount only inside a user namespace of its own. Where that is
        // refused, a mount namespace alone is tried, which is enough for root.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            // The map reads inside id, outside id, count: for user 1000 it is "0 1000 1", so the
            // child is root in its namespace and still owns the files of that user.
            const Bytes uidMap = "0 " + Bytes::number(uid) + " 1";
            const Bytes gidMap = "0 " + Bytes::number(gid) + " 1";
            // The order matters: without privileges the kernel refuses gid_map until setgroups has
            // been set to deny.
            if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", uidMap) ||
                !WriteFile("/proc/self/gid_map", gidMap))
                reply("SKIP: cannot map the user");
        } else if (::unshare(CLONE_NEWNS) != 0) {
            reply("SKIP: no mount namespace");
        }
        const Bytes at = QFile::encodeName(mount);
        // Making all mounts private first keeps the tmpfs from spreading to the parent's
        // namespace. It vanishes with the child, so nobody has to unmount it.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", at.constData(), "tmpfs", 0, "size=16k") != 0)
            reply("SKIP: cannot mount a tmpfs");
        const QString file = mount + "/t.INI";
        // The fixture is written before the filler, while there is still room for it.
        if (!WriteFile(QFile::encodeName(file).constData(), content))
            reply("SKIP: cannot write the fixture");
        const int filler = ::open((at + "/filler").constData(), O_WRONLY | O_CREAT, 0600);
        // Blocks of 512 bytes fill the disk quickly, and single bytes then use up whatever a whole
        // block no longer fitted into.
        const char block[512] = {};
        while (::write(filler, block, sizeof block) > 0) {
        }
        while (::write(filler, block, 1) > 0) {
        }
        ::close(filler);
        // The body runs in the child, so hooks it sets don't reach the parent, and its findings
        // come back only as the bytes it returns.
        reply(body(file));
    }
    ::close(out[1]);
    // Reading ends when no write end of the pipe is open any more. The parent has closed its own
    // copy above, or this loop would wait forever.
    Bytes result;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        result.append(buf, n);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return result;
}

// Sets or clears the immutable flag of a folder: no file can be created in
// it, not even by root, while the files in it stay writable.
bool SetImmutable(const QString &dir, bool on)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and only the one bit is changed, so other attributes of the
    // folder survive. A file system without such flags fails here and the result is false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}
#endif

} // namespace

void TestIniFile::crInsideALineNeverReachesAValue_data()
{
    QTest::addColumn<Bytes>("file");
    QTest::addColumn<Bytes>("key");
    QTest::addColumn<Bytes>("value");
    // A CR without an LF doesn't end the line, so EMail=x stays part of the value of Name, with a
    // blank in place of the CR. The next row reads the same bytes and finds no key EMail.
    QTest::newRow("lone CR reads as a blank") << Bytes("[P]\r\nName=ab\rEMail=x\r\n") << Bytes("Name") << Bytes("ab EMail=x");
    QTest::newRow("and starts no key") << Bytes("[P]\r\nName=ab\rEMail=x\r\n") << Bytes("EMail") << Bytes("<def>");
    // Only CR LF is the line end; the extra CR turns into a blank at the end of the value and is
    // trimmed away.
    QTest::newRow("CR before CR LF") << Bytes("[P]\r\nName=ab\r\r\n") << Bytes("Name") << Bytes("ab");
    QTest::newRow("CR at the end of the file") << Bytes("[P]\r\nName=ab\r") << Bytes("Name") << Bytes("ab");
    QTest::newRow("CR in an LF file") << Bytes("[P]\nName=a\rb\n") << Bytes("Name") << Bytes("a b");
}

void TestIniFile::crInsideALineNeverReachesAValue()
{
    QFETCH(Bytes, file);
    QFETCH(Bytes, key);
    QFETCH(Bytes, value);
    TIniFile ini(write(file));
    QCOMPARE(ini.ReadString("P", key, "<def>"), value);
}

void TestIniFile::batchReplacesOnceWithTheSameBytes_data()
{
    QTest::addColumn<Bytes>("file");
    QTest::newRow("none") << Bytes("<none>");
    QTest::newRow("empty") << Bytes("");
    QTest::newRow("other sections, comments, LF only, no final line end")
        << Bytes("; c\n[other]\nA=1\n\n[PELNOR]\n name = old \nLowSpeed=1\n\n[Z]\nB=2");
    // The batch has to pick the same one of two equal sections or keys as the single writes do.
    QTest::newRow("twice the section, twice the key")
        << Bytes("[Pelnor]\r\nName=a\r\nName=b\r\n[Pelnor]\r\nEMail=x\r\n");
    QTest::newRow("commented key, lone CR") << Bytes("[Pelnor]\r\n;Name=hidden\r\nX=a\rName=b\r\n");
}

void TestIniFile::batchReplacesOnceWithTheSameBytes()
{
    QFETCH(Bytes, file);
    // The same five writes go to both files: keys that may exist or not, an empty value, a new
    // section, and then a return to the first section.
    auto writeAll = [](TIniFile &ini) {
        ini.WriteString("Pelnor", "Name", "\x83\x65\xA0");
        ini.WriteString("Pelnor", "EMail", "a@b");
        ini.WriteString("Pelnor", "COMPort", "");
        ini.WriteString("New", "K", "v");
        ini.WriteBool("Pelnor", "LowSpeed", false);
    };
    const QString one = dir_.filePath("one.INI");
    QFile::remove(one);
    if (file != "<none>") {
        write(file);
        QVERIFY(QFile::copy(path_, one));
    }
    // Without BeginUpdate each write reaches the disk by itself, which gives the result the batch
    // is measured against.
    TIniFile single(one);
    writeAll(single);

    int replacements = 0;
    // The hook is set only after the single writes, so their replacements aren't counted. It
    // refers to a local variable, and init() drops it before the next row.
    SetIniFileFaultsForTesting({0, [&](const QString &) { ++replacements; }});
    TIniFile batch(path_);
    batch.BeginUpdate();
    writeAll(batch);
    QCOMPARE(batch.ReadString("pelnor", "email", ""), Bytes("a@b")); // reads see the batch
    // Until UpdateFile the file on disk keeps its old bytes, or stays missing.
    QCOMPARE(ReadFile(path_), file == "<none>" ? Bytes("<missing>") : file);
    batch.UpdateFile();
    QCOMPARE(replacements, 1);
    QCOMPARE(ReadFile(path_), ReadFile(one));
    QFile::remove(one);
}

void TestIniFile::failedReplaceLeavesTheOldFile()
{
    const Bytes old = "[Pelnor]\r\nName=old\r\nEMail=old\r\n";
    write(old);
    // The 0 lets the temporary file be created as usual; the exception then comes at the
    // replacement, the last moment at which the old file is still whole.
    SetIniFileFaultsForTesting({0, [](const QString &) { throw EIniFileError("killed"); }});
    TIniFile ini(path_);
    ini.BeginUpdate();
    ini.WriteString("Pelnor", "Name", "new");
    ini.WriteString("Pelnor", "EMail", "new");
    QVERIFY_THROWS_EXCEPTION(EIniFileError, ini.UpdateFile());
    QCOMPARE(ReadFile(path_), old);
    QCOMPARE(FilesIn(dir_.path()), QStringList{"t.INI"});
    // The failed batch is gone: later writes start from the file again.
    SetIniFileFaultsForTesting({});
    // There is no BeginUpdate here, so the write must reach the disk at once. It does so only if
    // the failed UpdateFile has also ended the batch.
    ini.WriteString("Pelnor", "Comment", "c");
    QCOMPARE(ReadFile(path_), old + "Comment=c\r\n");
}

#ifndef _WIN32
void TestIniFile::fullDiskNamesItsCause_data()
{
    QTest::addColumn<bool>("inPlace"); // the folder takes no temporary file
    QTest::newRow("temporary file") << false;
    QTest::newRow("written in place, old content put back") << true;
}

void TestIniFile::fullDiskNamesItsCause()
{
    QFETCH(bool, inPlace);
    const QString mount = dir_.filePath("disk");
    QVERIFY(QDir(dir_.path()).mkpath("disk"));
    const Bytes old = "[Pelnor]\r\nName=old\r\n";
    // The lambda does its work in the child and returns one line of text, as a QCOMPARE failing
    // there would not be seen by the parent.
    const Bytes result = OnFullDisk(mount, old, [inPlace](const QString &file) -> Bytes {
        if (inPlace)
            SetIniFileFaultsForTesting({EACCES, {}});
        TIniFile ini(file);
        try {
            ini.WriteString("Pelnor", "Name", Bytes(5000, 'x')); // more than the page the file has
            return "written";
        } catch (const EIniFileError &e) {
            // The fields are the error code, the message, the file's content and the folder's
            // list, parted by bars, so that one comparison covers them all.
            return Bytes::number(e.Code()) + "|" + e.what() + "|" + ReadFile(file) + "|" +
                   FilesIn(QFileInfo(file).path()).join(',').toUtf8();
        }
    });
    if (result.startsWith("SKIP: "))
        QSKIP(result.constData());
    // Both rows expect the same text: the old content is whole, and beside it lies only the
    // filler, no temporary file.
    QCOMPARE(result, Bytes::number(ENOSPC) + "|cannot write " + QFile::encodeName(mount) +
                         "/t.INI: the disk is full|" + old + "|filler,t.INI");
}

void TestIniFile::newFileModes_data()
{
    QTest::addColumn<bool>("userStore");
    QTest::addColumn<int>("before"); // -1: no file yet
    QTest::addColumn<int>("after");
    QTest::newRow("new per-user store") << true << -1 << 0600;
    QTest::newRow("new INI file") << false << -1 << 0644;
    QTest::newRow("per-user store keeps its mode") << true << 0644 << 0644;
    QTest::newRow("INI file keeps its mode") << false << 0640 << 0640;
}

void TestIniFile::newFileModes()
{
    QFETCH(bool, userStore);
    QFETCH(int, before);
    QFETCH(int, after);
    // The mask is fixed so that the modes don't depend on who runs the test: 0666 without 022 is
    // 0644. The 0600 of a new per-user store is narrower than the mask alone would give.
    const mode_t oldMask = ::umask(022);
    // This has to come before OpenUserStore, so that the store lies in the test's folder and not
    // in the user's real configuration.
    SetUserConfigDirForTesting(dir_.path());
    const std::unique_ptr<TCustomIniFile> opened =
        userStore ? OpenUserStore("Software\\Orvik") : std::make_unique<TIniFile>(path_);
    TCustomIniFile &ini = *opened;
    QFile::remove(ini.FileName());
    if (before >= 0) {
        QFile f(ini.FileName());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // chmod isn't subject to the umask, so the file gets exactly the mode of the row.
        QCOMPARE(::chmod(QFile::encodeName(ini.FileName()).constData(), mode_t(before)), 0);
    }
    ini.WriteString("Pelnor", "EMail", "a@b");
    // The mode is kept in a variable and compared last, after the file, the config folder and the
    // umask are back as they were, so a mismatch doesn't leave them changed for later tests.
    const int mode = Mode(ini.FileName());
    QFile::remove(ini.FileName());
    SetUserConfigDirForTesting({});
    ::umask(oldMask);
    QCOMPARE(mode, after);
}
#endif

void TestIniFile::folderWithoutRoomForATemporaryFile_data()
{
    QTest::addColumn<int>("error"); // of creating the temporary file
    QTest::addColumn<bool>("exists");
    QTest::addColumn<Bytes>("failure"); // empty: written in place
    // EACCES and EPERM say that the folder takes no new file, and then an existing file is written
    // over. ENOSPC is no such case: writing in place could run out of room halfway.
    QTest::newRow("not writable: in place") << EACCES << true << Bytes();
    QTest::newRow("immutable: in place") << EPERM << true << Bytes();
    // With no file to write over there is no second way, so the reason for the refusal is passed
    // on.
    QTest::newRow("not writable, no file yet") << EACCES << false << Bytes("Permission denied");
    QTest::newRow("out of inodes: no fallback") << ENOSPC << true << Bytes("the disk is full");
}

void TestIniFile::folderWithoutRoomForATemporaryFile()
{
    QFETCH(int, error);
    QFETCH(bool, exists);
    QFETCH(Bytes, failure);
    const Bytes old = "[Pelnor]\r\nName=old\r\nEMail=kept\r\n";
    if (exists)
        write(old);
    // For the row without a file this is 0, but that row must fail and never gets to the
    // comparison of the numbers.
    const quint64 inode = FileId(path_);
    SetIniFileFaultsForTesting({error, {}});
    TIniFile ini(path_);
    try {
        ini.WriteString("Pelnor", "Name", "new");
        QVERIFY2(failure.isEmpty(), "the write should have failed");
        QCOMPARE(ReadFile(path_), Bytes("[Pelnor]\r\nName=new\r\nEMail=kept\r\n"));
        QCOMPARE(FileId(path_), inode); // the same file, written over
    } catch (const EIniFileError &e) {
        QVERIFY2(!failure.isEmpty(), e.what());
        // The message ends with the reason after a colon, so the row needs no knowledge of the
        // path before it.
        QVERIFY2(Bytes(e.what()).endsWith(": " + failure), e.what());
        QCOMPARE(ReadFile(path_), exists ? old : Bytes("<missing>"));
    }
    // Where there was no file, a failed write must not leave an empty one behind.
    QCOMPARE(FilesIn(dir_.path()), exists ? QStringList{"t.INI"} : QStringList{});
}

#ifndef _WIN32
void TestIniFile::readOnlyFolderForReal()
{
    // A folder the user cannot write, holding a file the user can: as an
    // ordinary user by its mode, as root (who may write any folder) by the
    // immutable flag, where the file system has one.
    QTemporaryDir sub;
    const QString file = sub.filePath("t.INI");
    {
        // The block closes the file, and so flushes it, before the folder is locked.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Pelnor]\r\nName=old\r\n");
    }
    const bool root = ::geteuid() == 0;
    // Mode 0555 allows listing and entering the folder but not creating files in it. Root isn't
    // held by mode bits, hence the immutable flag.
    if (root ? !SetImmutable(sub.path(), true) : ::chmod(QFile::encodeName(sub.path()).constData(), 0555) != 0)
        QSKIP("this file system cannot refuse new files to this user");
    // It is declared after sub and so destroyed before it: the folder takes changes again by the
    // time QTemporaryDir deletes it, also when a comparison fails and returns early.
    struct Restore {
        QString dir;
        bool root;
        ~Restore() { root ? (void)SetImmutable(dir, false) : (void)::chmod(QFile::encodeName(dir).constData(), 0700); }
    } restore {sub.path(), root};
    const quint64 inode = FileId(file);
    TIniFile ini(file);
    ini.WriteString("Pelnor", "Name", "new");
    QCOMPARE(ReadFile(file), Bytes("[Pelnor]\r\nName=new\r\n"));
    // The same number shows that the file was written over and not replaced.
    QCOMPARE(FileId(file), inode);
}
#endif

#ifdef _WIN32
void TestIniFile::refusedReplaceKeepsTheOldFile_data()
{
    QTest::addColumn<int>("tempFileErrno"); // 0: the folder takes the temporary file
    // A file marked read-only (Explorer's Properties): neither replaced nor
    // written in place where the folder takes no temporary file.
    QTest::newRow("read-only file") << 0;
    QTest::newRow("read-only file in a folder without room") << EACCES;
}

void TestIniFile::refusedReplaceKeepsTheOldFile()
{
    QFETCH(int, tempFileErrno);
    const Bytes old = "[Pelnor]\r\nName=old\r\nEMail=kept\r\n";
    write(old);
    const std::wstring native = QDir::toNativeSeparators(path_).toStdWString();
    QVERIFY(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));
    SetIniFileFaultsForTesting({tempFileErrno, {}});
    // The code stays 0 if the write doesn't throw, so an unexpected success fails the comparison
    // with EACCES.
    int code = 0;
    TIniFile ini(path_);
    try {
        ini.WriteString("Pelnor", "Name", "new");
    } catch (const EIniFileError &e) {
        code = e.Code();
    }
    // The mark is taken off before the first comparison, because Windows doesn't delete a
    // read-only file and init() has to remove this one.
    SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
    QCOMPARE(code, EACCES);
    QCOMPARE(ReadFile(path_), old);
    QCOMPARE(FilesIn(dir_.path()), QStringList{"t.INI"});
}
#endif

// This main creates no application object; the tests only work on files and need no event loop.
QTEST_APPLESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
