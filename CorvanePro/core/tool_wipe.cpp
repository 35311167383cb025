/*
 * tool_wipe.cpp -- overwriting every byte of one external whole disk with
 * zeroes or random data, optionally read back, by "veskal wipe" through
 * the helper runner with a live byte map.
 *
 * The disk holding the system, this program or the home folder is never
 * wiped. A completed or stopped wipe leaves the disk without a layout and
 * names it in blankDiskID for the format pane; a stopped one, in either
 * pass, counts as partial.
 */
#include "tool_center.h"

#include "app_name.h"
#include "texts.h"

namespace {

QString pick(const char *en, const char *fr, const char *es)
{
    return QString::fromUtf8(pickText(en, fr, es));
}

QString wipeStage(bool random, bool verify)
{
    if (!random && !verify)
        return pick("Overwriting the whole disk…", "Écrasement du disque entier…", "Sobrescribiendo todo el disco…");
    if (!random)
        return pick("Overwriting the whole disk with zeroes, then reading it back…",
                    "Écrasement du disque entier avec des zéros, puis relecture…",
                    "Sobrescribiendo todo el disco con ceros y luego releyéndolo…");
    if (!verify)
        return pick("Overwriting the whole disk with random data…",
                    "Écrasement du disque entier avec des données aléatoires…",
                    "Sobrescribiendo todo el disco con datos aleatorios…");
    return pick("Overwriting the whole disk with random data, then reading it back…",
                "Écrasement du disque entier avec des données aléatoires, puis relecture…",
                "Sobrescribiendo todo el disco con datos aleatorios y luego releyéndolo…");
}

} // namespace

HelperRun ToolCenter::wipingRun(const QStringList &arguments, const QString &need) const
{
    HelperRun run;
    run.arguments = arguments;
    run.reason = QString::fromStdString(appDisplayName()) + need;
    run.mapFile = sideFile(QStringLiteral("map"));
    run.wipeMap = true;
    run.stoppable = true;
    return run;
}

QCoro::Task<> ToolCenter::wipe(ToolDiskInfo disk, bool random, bool verify)
{
    if (activeTool() || !disk.isWhole || !validBSDName(disk.bsdName) || disk.isInternal)
        co_return;
    if (const std::optional<QString> refusal = eraseRefusal(disk.bsdName)) {
        setOutcome(ToolOutcome{ToolOutcome::failure, *refusal});
        co_return;
    }
    const QString bsd = disk.bsdName;
    beginTool(ToolKind::wipe, pick("Unmounting…", "Démontage…", "Desmontando…"));
    setBlankDiskID(std::nullopt);
    setWipeMap(QByteArray());
    setWipeStarted(std::nullopt);
    setWipeBytes(disk.mediaSize);
    setWipeVerifies(verify);

    const CommandResult released = co_await unmountForTool(disk);
    if (released.status != 0) {
        failTool(released, QString());
        co_return;
    }
    setStage(wipeStage(random, verify));
    QStringList arguments{QStringLiteral("--erase"), QStringLiteral("/dev/r") + bsd, QStringLiteral("wipe"),
                          random ? QStringLiteral("random") : QStringLiteral("zero")};
    if (verify)
        arguments << QStringLiteral("verify");
    HelperRun run = wipingRun(arguments, pick(" needs direct access to the disk to erase it completely.",
                                              " a besoin d’un accès direct au disque pour l’effacer complètement.",
                                              " necesita acceso directo al disco para borrarlo por completo."));
    const CommandResult result = co_await runHelperTool(run);
    setWipeStarted(std::nullopt);
    drives_.clearProblems({bsd});

    const bool stopped = result.status != 0 && isStoppedError(result);
    if (result.status == 0 || stopped) {
        rememberBlankDisk(disk);
        setBlankDiskID(bsd);
        setBlankIsPartial(result.status != 0);
    }
    const QString message = (result.error.isEmpty() ? result.output : result.error).trimmed();
    if (result.status != 0 && !stopped && message.contains(QLatin1String("verification failed"))) {
        setOutcome(ToolOutcome{
            ToolOutcome::failure,
            pick("The disk was overwritten, but reading it back did not give what was written. This drive does not "
                 "store data reliably: do not trust it with files.",
                 "Le disque a été écrasé, mais sa relecture n’a pas rendu ce qui avait été écrit. Ce disque ne conserve "
                 "pas les données de façon fiable : ne lui confiez pas de fichiers.",
                 "El disco se sobrescribió, pero al releerlo no devolvió lo que se había escrito. Este disco no guarda "
                 "los datos de forma fiable: no le confíe archivos.")});
        endRun();
        co_return;
    }
    const QString success =
        verify ? pick("Every byte of the disk was overwritten and read back to check. It is now blank: format it below "
                      "to use it again.",
                      "Chaque octet du disque a été écrasé puis relu pour vérification. Il est maintenant vierge : "
                      "formatez-le ci-dessous pour l’utiliser de nouveau.",
                      "Se sobrescribió cada byte del disco y se volvió a leer para comprobarlo. Ahora está en blanco: "
                      "formatéelo abajo para volver a utilizarlo.")
               : pick("Every byte of the disk was overwritten. It is now blank: format it below to use it again.",
                      "Chaque octet du disque a été écrasé. Il est maintenant vierge : formatez-le ci-dessous pour "
                      "l’utiliser de nouveau.",
                      "Se sobrescribió cada byte del disco. Ahora está en blanco: formatéelo abajo para volver a "
                      "utilizarlo.");
    const QString stopText =
        pick("Stopped. The beginning of the disk was overwritten and the rest still holds its old content. The disk has "
             "no usable layout now: format it below, or erase it again.",
             "Arrêté. Le début du disque a été écrasé et le reste garde son ancien contenu. Le disque n’a plus de "
             "structure utilisable : formatez-le ci-dessous, ou effacez-le de nouveau.",
             "Detenido. El principio del disco se sobrescribió y el resto conserva su contenido anterior. El disco ya "
             "no tiene una estructura utilizable: formatéelo abajo o bórrelo de nuevo.");
    failTool(result, success, stopText);
}
