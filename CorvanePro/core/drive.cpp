/*
 * drive.cpp -- drive status, read-only reasons, labels and capacity.
 */
#include "drive.h"

#include "app_name.h"
#include "disk_monitor.h"
#include "texts.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QCoro/QCoroFuture>

#include <cmath>
#include <sys/statvfs.h>

namespace {

QString pick(const char *en, const char *fr, const char *es)
{
    return QString::fromUtf8(pickText(en, fr, es));
}

QString pick(const std::string &en, const std::string &fr, const std::string &es)
{
    return QString::fromStdString(pickText(en, fr, es));
}

/* Capacity reads get threads of their own, so that reads stuck on a hung
 * mount never starve the process's shared pool. */
QThreadPool &capacityPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

} // namespace

Mounter mounterOf(const DiskInfo &info)
{
    if (!info.mountPath)
        return Mounter::none;
    return info.volumeKind == QLatin1String("corvane") ? Mounter::corvane : Mounter::system;
}

QString activityText(DriveActivity activity)
{
    switch (activity) {
    case DriveActivity::mounting:
        return pick("Mounting…", "Montage…", "Montando…");
    case DriveActivity::unmounting:
        return pick("Unmounting…", "Démontage…", "Desmontando…");
    case DriveActivity::ejecting:
        return pick("Ejecting…", "Éjection…", "Expulsando…");
    }
    return QString();
}

DriveStatus Drive::status() const
{
    if (activity)
        return {DriveStatus::working, activityText(*activity)};
    if (state == VolumeState::writeError)
        return {DriveStatus::error, QString()};
    switch (mounter) {
    case Mounter::none:
        return {(bitLocker & 1) ? DriveStatus::lockedBitLocker : DriveStatus::unmounted, QString()};
    case Mounter::corvane:
        return {mountedReadOnly ? DriveStatus::readOnly : DriveStatus::readWrite, QString()};
    case Mounter::system:
        break;
    }
    /* the system's drivers (ntfs3, ntfs-3g) mostly write: the mount's own flags say */
    return {mountedReadOnly ? DriveStatus::systemReadOnly : DriveStatus::readWrite, QString()};
}

QString statusLabel(const DriveStatus &status)
{
    switch (status.kind) {
    case DriveStatus::working:
        return status.text;
    case DriveStatus::readWrite:
        return pick("Read & write", "Lecture et écriture", "Lectura y escritura");
    case DriveStatus::readOnly:
        return pick("Read-only", "Lecture seule", "Solo lectura");
    case DriveStatus::systemReadOnly:
        return pick("Read-only (system driver)", "Lecture seule (pilote du système)",
                    "Solo lectura (controlador del sistema)");
    case DriveStatus::unmounted:
        return pick("Not mounted", "Non monté", "No montado");
    case DriveStatus::lockedBitLocker:
        return pick("Locked (BitLocker)", "Verrouillé (BitLocker)", "Bloqueado (BitLocker)");
    case DriveStatus::error:
        return pick("Needs attention", "À vérifier", "Requiere atención");
    }
    return QString();
}

std::optional<QString> Drive::readOnlyReasonText() const
{
    return readOnlyReasonText(loadWriteGate());
}

std::optional<QString> Drive::readOnlyReasonText(const WriteGate &gate) const
{
    if (mounter != Mounter::corvane)
        return std::nullopt;
    const std::string name = appDisplayName();
    switch (state) {
    case VolumeState::readOnlyRequested:
        if ((bitLocker & 1) && gate.bitLockerWrite != true)
            return pick("BitLocker drives are opened read-only. Writing to them is experimental: it can be switched on in Settings.",
                        "Les disques BitLocker sont ouverts en lecture seule. L’écriture y est expérimentale : elle s’active dans les Réglages.",
                        "Los discos BitLocker se abren en solo lectura. Escribir en ellos es experimental: se activa en Ajustes.");
        return pick("Mounted read-only as requested.", "Monté en lecture seule comme demandé.",
                    "Montado en solo lectura, como se pidió.");
    case VolumeState::readOnlyDirty:
        return pick("This volume is marked as needing a check, usually because it was unplugged without being ejected. It is read-only until it is checked: here with “Check and repair”, or on Windows with “chkdsk /f”.",
                    "Ce volume est marqué comme devant être vérifié, en général parce qu’il a été débranché sans être éjecté. Il reste en lecture seule jusqu’à sa vérification : ici avec « Vérifier et réparer », ou sous Windows avec « chkdsk /f ».",
                    "Este volumen está marcado como pendiente de verificación, normalmente porque se desconectó sin expulsarlo. Queda en solo lectura hasta que se verifique: aquí con “Verificar y reparar”, o en Windows con “chkdsk /f”.");
    case VolumeState::readOnlyHibernated:
        return pick("Windows is hibernated or used Fast Startup on this volume. Start Windows, choose Restart (not Shut down), or turn off Fast Startup, then try again.",
                    "Windows est en veille prolongée ou a utilisé le démarrage rapide sur ce volume. Démarrez Windows, choisissez Redémarrer (pas Arrêter), ou désactivez le démarrage rapide, puis réessayez.",
                    "Windows está en hibernación o usó el inicio rápido en este volumen. Inicie Windows, elija Reiniciar (no Apagar) o desactive el inicio rápido, y vuelva a intentarlo.");
    case VolumeState::readOnlyDevice:
        return pick("The device itself is write-protected.", "Le périphérique lui-même est protégé en écriture.",
                    "El propio dispositivo está protegido contra escritura.");
    case VolumeState::readOnlyUnsupported:
        return pick("This volume uses an NTFS variant " + name + " does not write to.",
                    "Ce volume utilise une variante de NTFS que " + name + " ne sait pas écrire.",
                    "Este volumen usa una variante de NTFS en la que " + name + " no escribe.");
    case VolumeState::writeError:
        return pick("A write to this drive failed. Run “chkdsk /f” on Windows before trusting its contents.",
                    "Une écriture sur ce disque a échoué. Lancez « chkdsk /f » sous Windows avant de vous fier à son contenu.",
                    "Falló una escritura en este disco. Ejecute “chkdsk /f” en Windows antes de confiar en su contenido.");
    case VolumeState::readOnlyDamaged:
        return pick("This drive was not ejected last time, and the check found damage that only Windows can repair. Nothing was changed. Run “chkdsk /f” on it from Windows.",
                    "Ce disque n’a pas été éjecté la dernière fois, et la vérification a trouvé des dégâts que seul Windows peut réparer. Rien n’a été modifié. Lancez « chkdsk /f » sous Windows.",
                    "Este disco no se expulsó la última vez y la verificación encontró daños que solo Windows puede reparar. No se cambió nada. Ejecute “chkdsk /f” en él desde Windows.");
    case VolumeState::unknown:
    case VolumeState::readWrite:
    case VolumeState::lockedBitLocker:
        break;
    }
    return std::nullopt;
}

QString Drive::fileSystemLabel() const
{
    const QString name = fileSystemDisplayName(info);
    if (!(bitLocker & 1))
        return name;
    if (name.isEmpty() || name.contains(QLatin1String("BitLocker")))
        return QStringLiteral("BitLocker");
    return QStringLiteral("BitLocker · ") + name;
}

double Drive::usedFraction() const
{
    if (mounter == Mounter::none)
        return 0;
    const int64_t capacity = totalBytes > 0 ? totalBytes : info.mediaSize;
    if (capacity <= 0)
        return 0;
    const int64_t used = capacity - freeBytes;
    if (used <= 0)
        return 0;
    return std::clamp(static_cast<double>(used) / static_cast<double>(capacity), 0.0, 1.0);
}

QString Drive::volumeKey() const
{
    return ::volumeKey(info);
}

QString percentShownText(double fraction)
{
    if (!std::isfinite(fraction))
        return QStringLiteral("–");
    return QString::fromStdString(percentText(fraction));
}

ExtensionState extensionStateOf(const std::optional<QList<std::pair<QString, bool>>> &modules)
{
    if (!modules)
        return ExtensionState::unknown;
    ExtensionState state = ExtensionState::notInstalled;
    for (const auto &[identifier, enabled] : *modules)
        if (identifier == QLatin1String("ca.tevo.corvane.fs"))
            state = enabled ? ExtensionState::enabled : ExtensionState::disabled;
    return state;
}

QCoro::Task<std::optional<Capacity>> measureCapacity(QString path)
{
    auto promise = std::make_shared<QPromise<std::optional<Capacity>>>();
    QFuture<std::optional<Capacity>> future = promise->future();
    promise->start();
    capacityPool().start([promise, path] {
        struct statvfs st;
        std::optional<Capacity> result;
        if (statvfs(path.toLocal8Bit().constData(), &st) == 0) {
            const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
            result = Capacity{static_cast<int64_t>(st.f_blocks * unit), static_cast<int64_t>(st.f_bavail * unit)};
        }
        promise->addResult(result);
        promise->finish();
    });
    co_await future;
    co_return future.result();
}
