// The replaced file's calls into the system on Windows.
#include "engine/system/replacefilesystem.h"

#include "engine/system/windowserror.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <string>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// Windows' header names its ReplaceFileW by our translation context's name;
// nothing here calls that function.
#undef ReplaceFile

using ReplaceFileSystem::ReplaceFile;

QString specialFileKind(unsigned mode)
{
    switch (mode & _S_IFMT) {
    case _S_IFDIR: return ReplaceFile::tr("it is a folder");
    case _S_IFCHR: return ReplaceFile::tr("it is a device");
    case _S_IFIFO: return ReplaceFile::tr("it is a named pipe");
    default: break;
    }
    return ReplaceFile::tr("it is of a special kind");
}

namespace ReplaceFileSystem {

bool checkTarget(const QString &path, Target *target, QString *reason)
{
    // Windows keeps no owner or mode that the replacement could lose.
    *target = Target();
    // Opening CON or NUL under any folder reaches the device, never a file.
    if (isReservedDeviceName(QFileInfo(path).fileName())) {
        *reason = notOrdinary(path, _S_IFCHR);
        return false;
    }
    // The device namespace (\\.\COM1, \\.\pipe\name) holds no files.
    const QString nativePath = QDir::toNativeSeparators(path);
    if (nativePath.startsWith(QLatin1String("\\\\.\\"))) {
        const bool pipe = nativePath.mid(4).startsWith(QLatin1String("pipe\\"), Qt::CaseInsensitive);
        *reason = notOrdinary(path, pipe ? _S_IFIFO : _S_IFCHR);
        return false;
    }
    const std::wstring native = nativePath.toStdWString();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true; // nothing there (or unreachable): opening the replacement tells why
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *reason = notOrdinary(path, _S_IFDIR);
        return false;
    }
    // The rename at the commit would refuse it anyway, with a puzzling
    // reason; it is never made writable.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        *reason = ReplaceFile::tr("%1 is read-only, so it is not replaced.").arg(path);
        return false;
    }
    // May this user write the file? Ask the system by opening it for
    // writing, without truncating and sharing it with whoever has it open;
    // the handle tells what was really opened (a pipe or a device).
    const HANDLE file = ::CreateFileW(native.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = ReplaceFile::tr("%1 cannot be written: %2").arg(path, windowsErrorText(::GetLastError()));
        return false;
    }
    const DWORD type = ::GetFileType(file);
    ::CloseHandle(file);
    if (type != FILE_TYPE_DISK) {
        *reason = notOrdinary(path, type == FILE_TYPE_PIPE ? _S_IFIFO : _S_IFCHR);
        return false;
    }
    return true;
}

bool keepAccess(QSaveFile &file, const Target &target, NewFileAccess access, QString *reason)
{
    // A new file gets its folder's access; there is no mode to give it.
    Q_UNUSED(file);
    Q_UNUSED(target);
    Q_UNUSED(access);
    Q_UNUSED(reason);
    return true;
}

bool sync(QSaveFile &file, QString *reason)
{
    // The commit renames the file into place without bringing its bytes to
    // the disk first: a power cut would leave an empty file in its place.
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle())))) {
        *reason = windowsErrorText(::GetLastError());
        return false;
    }
    return true;
}

} // namespace ReplaceFileSystem
