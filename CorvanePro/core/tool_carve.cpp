/*
 * tool_carve.cpp -- the deep scan: veskal "carve" reads the device (only
 * the free clusters of an NTFS volume) and lists the files it recognises
 * by their content; each hit becomes a carved DeletedFile with a made-up
 * name. The run draws the carve map. Like the deleted-file scan it opens a
 * rescue, which a scan without hits closes at once.
 */
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

// Runs a scan through the helper tool and turns the list it writes into entries the user can
// recover. Two entry points check the drive, begin the tool run and clear the previous files and
// map; one unmounts the drive first, the other takes a disk that needs no unmounting. Both then
// await carve, which runs the helper, parses its list with readCarveList and ends the run with a
// text in the user's language. The unmountedDisk flag decides whether a text may speak of mounting
// the drive again.
QString pick(const char *en, const char *fr, const char *es)
{
    return QString::fromUtf8(pickText(en, fr, es));
}

// The anchored patterns make the whole field count, so spaces, an empty field or trailing letters
// fail here. With sign set, a leading minus is accepted as well as a plus.
bool allDigits(const QString &s, bool sign)
{
    static const QRegularExpression unsignedRule(QRegularExpression::anchoredPattern(QStringLiteral("\\+?[0-9]+")));
    static const QRegularExpression signedRule(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    return (sign ? signedRule : unsignedRule).match(s).hasMatch();
}

} // namespace

// Sorts a kind, which is also the file extension, into a broad word for the made-up name. The
// comparison is case-sensitive, and a kind in none of the lists counts as a document.
QString carveTypeName(const QString &kind)
{
    static const QStringList photos = {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("heic"),
                                       QStringLiteral("gif"), QStringLiteral("tif"), QStringLiteral("webp"),
                                       QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("arw"),
                                       QStringLiteral("dng")};
    static const QStringList videos = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi")};
    static const QStringList sounds = {QStringLiteral("mp3"), QStringLiteral("wav")};
    static const QStringList archives = {QStringLiteral("zip"), QStringLiteral("7z"), QStringLiteral("rar")};
    if (photos.contains(kind))
        return pick("photo", "photo", "foto");
    if (videos.contains(kind))
        return pick("video", "vidéo", "vídeo");
    if (sounds.contains(kind))
        return pick("audio", "audio", "audio");
    if (archives.contains(kind))
        return pick("archive", "archive", "archivo");
    return pick("document", "document", "documento");
}

// Expects lines of three tab-separated fields: offset, length and kind. A line that does not fit
// is skipped without ending the parse, so a damaged line costs only its own hit.
QList<DeletedFile> readCarveList(const QByteArray &bytes)
{
    QList<DeletedFile> out;
    QHash<QString, int> counters;
    // The pair \r\n comes first so that it matches as one break.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    for (const QString &line : QString::fromUtf8(bytes).split(breaks, Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() != 3 || !allDigits(f[0], false) || !allDigits(f[1], true))
            continue;
        bool okOffset = false, okLength = false;
        const quint64 offset = f[0].toULongLong(&okOffset, 10);
        const qint64 length = f[1].toLongLong(&okLength, 10);
        // The pattern does not limit the size of a number. An offset such as 18446744073709551616
        // is all digits but exceeds 64 bits, so the conversion fails and the line is dropped.
        if (!okOffset || !okLength)
            continue;
        // Each kind has its own count, raised only for accepted lines. The kinds jpg, pdf, jpg,
        // cr2 give photo-0001.jpg, document-0001.pdf, photo-0002.jpg and photo-0001.cr2. Four
        // digits is the least width, so the 10000th hit simply gets five.
        const int n = ++counters[f[2]];
        DeletedFile d;
        // For a carved file, record holds the offset from the list.
        d.record = offset;
        d.size = length;
        d.state = DeletedFile::State::intact;
        d.modified = QDateTime::fromMSecsSinceEpoch(-62135769600000LL, Qt::UTC); /* the distant past: year 1 */
        d.name = carveTypeName(f[2]) + QLatin1Char('-') + QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')) +
                 QLatin1Char('.') + f[2];
        d.carved = true;
        out << d;
    }
    return out;
}

QCoro::Task<> ToolCenter::deepScan(ToolDrive drive)
{
    // The checks come before beginTool, so a refused call leaves the running tool, the file list
    // and the map untouched.
    if (activeTool() || !validBSDName(drive.info.bsdName))
        co_return;
    beginTool(ToolKind::rescue, pick("Unmounting…", "Démontage…", "Desmontando…"));
    setDeletedFiles({});
    setCarveMap(QByteArray());
    // The scan starts only once the drive is unmounted; if that fails, carve is not reached.
    if (!co_await unmountDrive(drive))
        co_return;
    const QString name =
        drive.info.volumeName.isEmpty() ? pick("Untitled", "Sans titre", "Sin título") : drive.info.volumeName;
    co_await carve(drive.info.bsdName, name, false);
}

// Takes a disk without calling unmountDrive and refuses internal ones. The stage text starts empty
// because carve sets it straight away.
QCoro::Task<> ToolCenter::deepScanUnmounted(ToolDiskInfo disk)
{
    if (activeTool() || !validBSDName(disk.bsdName) || disk.isInternal)
        co_return;
    beginTool(ToolKind::rescue, QString());
    setDeletedFiles({});
    setCarveMap(QByteArray());
    // The name is only for the text that asks for access: the volume name, else the device name,
    // else bsdName, which the check above has already validated.
    const QString name = !disk.volumeName.isEmpty() ? disk.volumeName
                         : !disk.deviceName.isEmpty() ? disk.deviceName
                                                      : disk.bsdName;
    co_await carve(disk.bsdName, name, true);
}

// The texts are taken by value, as the coroutine still needs them after its first suspension.
QCoro::Task<> ToolCenter::carve(QString bsdName, QString displayName, bool unmountedDisk)
{
    setRescueDriveID(bsdName);
    setStage(pick("Reading the whole drive. This takes about as long as copying it…",
                  "Lecture du disque entier. Cela prend à peu près le temps de le copier…",
                  "Leyendo todo el disco. Tarda más o menos lo mismo que copiarlo…"));
    const QString list = sideFile(QStringLiteral("carved"));
    const QString app = QString::fromStdString(appDisplayName());
    HelperRun run;
    run.arguments = {QStringLiteral("/dev/r") + bsdName, QStringLiteral("carve"), list};
    run.reason = app +
                 pick(" needs direct access to “", " a besoin d’un accès direct à « ", " necesita acceso directo a “") +
                 displayName +
                 pick("” to look for deleted files.", " » pour chercher les fichiers supprimés.",
                      "” para buscar archivos eliminados.");
    run.mapFile = sideFile(QStringLiteral("map"));
    run.carveMap = true;
    // A stoppable run can end early, which is why the result below is tested for a stop as well as
    // for its status.
    run.stoppable = true;
    const CommandResult result = co_await runHelperTool(run);

    const bool stopped = isStoppedError(result);
    QList<DeletedFile> hits;
    // A stopped scan still has its list read, so the hits found up to then are kept. After any
    // other failure the list is ignored and hits stays empty.
    if (result.status == 0 || stopped) {
        QFile f(list);
        if (f.open(QIODevice::ReadOnly))
            hits = readCarveList(f.readAll());
    }
    // The list has been read by now, so it goes whatever the result, together with its .tmp file.
    QFile::remove(list);
    QFile::remove(list + QStringLiteral(".tmp"));
    setDeletedFiles(hits);

    // With hits the method returns before remountAfterScan, so the drive is not mounted again here
    // and the found files can still be recovered from it.
    if (!hits.isEmpty()) {
        const QString n = QString::number(hits.size());
        if (stopped) {
            // The number sits between two translated pieces, so each language splits the sentence
            // in its own place. The Spanish verb comes before the number: "Detenido. Se
            // encontraron 12 archivos…".
            setOutcome(ToolOutcome{ToolOutcome::success,
                                   pick("Stopped. ", "Arrêté. ", "Detenido. Se encontraron ") + n +
                                       pick(" files were found in the part of the drive that was read. They have no "
                                            "names: recover them and look inside.",
                                            " fichiers ont été trouvés dans la partie du disque déjà lue. Ils n’ont pas "
                                            "de nom : récupérez-les et regardez leur contenu.",
                                            " archivos en la parte del disco que se leyó. No tienen nombre: "
                                            "recupérelos y mire su contenido.")});
            endRun();
        } else {
            // failTool also ends a scan that found files: it gets the helper's result along with
            // the text for the hits.
            failTool(result,
                     hits.size() == 1
                         ? pick("1 file found by its content. It has no name: recover it and look inside.",
                                "1 fichier trouvé par son contenu. Il n’a pas de nom : récupérez-le et regardez son "
                                "contenu.",
                                "1 archivo encontrado por su contenido. No tiene nombre: recupérelo y mire su "
                                "contenido.")
                         : n + pick(" files found by their content. They have no names: recover them and look inside.",
                                    " fichiers trouvés par leur contenu. Ils n’ont pas de nom : récupérez-les et "
                                    "regardez leur contenu.",
                                    " archivos encontrados por su contenido. No tienen nombre: recupérelos y mire su "
                                    "contenido."));
        }
        co_return;
    }
    // Only a scan without hits gets here. The remount is awaited first because the texts below
    // tell the user that the drive was mounted again.
    co_await remountAfterScan();
    if (stopped) {
        setOutcome(ToolOutcome{ToolOutcome::failure,
                               unmountedDisk
                                   ? pick("Stopped before anything was found.",
                                          "Arrêté avant d’avoir trouvé quoi que ce soit.", "Detenido antes de encontrar nada.")
                                   : pick("Stopped before anything was found. The drive was mounted again.",
                                          "Arrêté avant d’avoir trouvé quoi que ce soit. Le disque a été remonté.",
                                          "Detenido antes de encontrar nada. El disco se volvió a montar.")});
        endRun();
        co_return;
    }
    // A helper that failed also ends here, since its list was not read. That is why result is
    // passed on with the text about finding nothing.
    failTool(result,
             unmountedDisk
                 ? pick("The deep scan found no photo, document, sound, video or archive on this drive.",
                        "L’analyse approfondie n’a trouvé ni photo, ni document, ni son, ni vidéo, ni archive sur ce "
                        "disque.",
                        "El análisis profundo no encontró fotos, documentos, sonidos, vídeos ni archivos comprimidos "
                        "en este disco.")
                 : pick("The deep scan found no photo, document, sound, video or archive in the free space of this "
                        "drive. The drive was mounted again.",
                        "L’analyse approfondie n’a trouvé ni photo, ni document, ni son, ni vidéo, ni archive dans "
                        "l’espace libre de ce disque. Le disque a été remonté.",
                        "El análisis profundo no encontró fotos, documentos, sonidos, vídeos ni archivos comprimidos "
                        "en el espacio libre de este disco. El disco se volvió a montar."));
}
