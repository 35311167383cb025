/*
 * copy_presets.cpp -- the preset record, its JSON form, the store and the
 * schedule's decision.
 */
#include "copy_presets.h"

#include "copy_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <utility>

namespace {

/* The reference date of the stored last-run numbers. */
const QDateTime &referenceDate()
{
    // Stored last-run numbers count seconds from this instant, fixed in UTC so they mean the same
    // in each time zone: 86400 reads back as midnight UTC on 2 January 2001. Another date here
    // would shift each stored run.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

/* The compact JSON text of one value. */
QByteArray jsonText(const QJsonValue &value)
{
    // QJsonDocument holds only an array or an object, so the value is wrapped in a one-element
    // array and the brackets are cut off again: true becomes [true], then true.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// Decodes strictly: a value that is not a string, has the wrong length or holds an illegal
// character gives nullopt, which makes fromJson() refuse the preset.
std::optional<QByteArray> base64(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    QByteArray text = value.toString().toLatin1();
    // Text without its padding is refused: "QUI=" decodes to the bytes "AB", while "QUI" stops
    // here.
    if (text.size() % 4 != 0 || value.toString().size() != text.size())
        return std::nullopt;
    // By default Qt skips illegal characters, and a damaged path would then decode to a different
    // one; this flag makes it fail.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// An accented letter may be one code point or a letter plus a combining accent; composing both
// sides first makes the two spellings equal. Case still counts.
bool sameName(const QString &a, const QString &b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

QByteArray bookmarkForPath(const QString &path)
{
    // A relative path is resolved against the current directory, and the cleaning works on the
    // text alone: "/a/b/../c/" becomes "/a/c". Links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toUtf8();
}

QString pathFromBookmark(const QByteArray &bookmark)
{
    return QString::fromUtf8(bookmark);
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

CopyPreset CopyPreset::make(QString name, QList<QByteArray> sources, QByteArray destination, QString policy,
                            bool verify, bool keepStructure)
{
    CopyPreset preset;
    preset.id = QUuid::createUuid();
    preset.name = std::move(name);
    preset.sources = std::move(sources);
    preset.destination = std::move(destination);
    preset.policy = std::move(policy);
    preset.verify = verify;
    preset.keepStructure = keepStructure;
    return preset;
}

// Joins the fields by hand, so they keep the order written here; a QJsonObject would sort its
// keys.
QByteArray CopyPreset::toJson() const
{
    QJsonArray sourceTexts;
    for (const QByteArray &source : sources)
        sourceTexts.append(QString::fromLatin1(source.toBase64()));
    QByteArray out = "{";
    auto field = [&out](const char *key, const QJsonValue &value) {
        // The text starts as "{", so a length above 1 means a field is already there and a comma
        // is due.
        if (out.size() > 1)
            out += ',';
        out += jsonText(QString::fromLatin1(key));
        out += ':';
        out += jsonText(value);
    };
    field("id", uuidText(id));
    field("name", name);
    field("sources", sourceTexts);
    field("destination", QString::fromLatin1(destination.toBase64()));
    field("policy", policy);
    field("verify", verify);
    field("keepStructure", keepStructure);
    field("onPlug", onPlug);
    field("daily", daily);
    // An unset sync or lastRun is left out altogether, and fromJson() reads a missing key as
    // unset, so the unset state survives a round trip.
    if (sync)
        field("sync", *sync);
    if (lastRun)
        field("lastRun", double(referenceDate().msecsTo(*lastRun)) / 1000.0);
    out += '}';
    return out;
}

// All or nothing: one missing or mistyped required field refuses the whole preset, and the store
// then keeps the raw element instead. Unknown keys are ignored, so they are gone after the next
// save.
std::optional<CopyPreset> CopyPreset::fromJson(const QJsonValue &value)
{
    // QUuid::fromString() answers bad text with a null id and no error, so the form is checked
    // first. Lower-case digits pass and are written back in upper case.
    static const QRegularExpression uuidForm(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!value.isObject())
        return std::nullopt;
    QJsonObject o = value.toObject();
    CopyPreset p;
    QJsonValue id = o.value(QLatin1String("id"));
    if (!id.isString() || !uuidForm.match(id.toString()).hasMatch())
        return std::nullopt;
    p.id = QUuid::fromString(id.toString());
    QJsonValue name = o.value(QLatin1String("name"));
    if (!name.isString())
        return std::nullopt;
    p.name = name.toString();
    QJsonValue sources = o.value(QLatin1String("sources"));
    if (!sources.isArray())
        return std::nullopt;
    for (const QJsonValue &source : sources.toArray()) {
        auto bytes = base64(source);
        if (!bytes)
            return std::nullopt;
        p.sources.append(*bytes);
    }
    auto destination = base64(o.value(QLatin1String("destination")));
    if (!destination)
        return std::nullopt;
    p.destination = *destination;
    QJsonValue policy = o.value(QLatin1String("policy"));
    if (!policy.isString())
        return std::nullopt;
    p.policy = policy.toString();
    // Each key is paired with the address of its field in p. All four flags are required and must
    // be real booleans; 0 or "true" refuses the preset.
    for (auto [key, field] : {std::pair{"verify", &p.verify}, std::pair{"keepStructure", &p.keepStructure},
                              std::pair{"onPlug", &p.onPlug}, std::pair{"daily", &p.daily}}) {
        QJsonValue flag = o.value(QLatin1String(key));
        if (!flag.isBool())
            return std::nullopt;
        *field = flag.toBool();
    }
    QJsonValue sync = o.value(QLatin1String("sync"));
    if (sync.isBool())
        p.sync = sync.toBool();
    else if (!sync.isUndefined() && !sync.isNull())
        return std::nullopt;
    QJsonValue lastRun = o.value(QLatin1String("lastRun"));
    // Rounding recovers the whole milliseconds toJson() divided by 1000: 1500 ms is stored as 1.5
    // and comes back as 1500.
    if (lastRun.isDouble())
        p.lastRun = referenceDate().addMSecs(qRound64(lastRun.toDouble() * 1000.0));
    else if (!lastRun.isUndefined() && !lastRun.isNull())
        return std::nullopt;
    return p;
}

bool CopyPreset::operator==(const CopyPreset &other) const
{
    return id == other.id && name == other.name && sources == other.sources && destination == other.destination &&
           policy == other.policy && verify == other.verify && keepStructure == other.keepStructure &&
           onPlug == other.onPlug && daily == other.daily && sync == other.sync && lastRun == other.lastRun;
}

// Loads the stored list. If the setting is no byte array, or its content no JSON array, the store
// stays empty. The model's field names must match the keys toJson() writes, because publish()
// fills it from that JSON.
PresetStore::PresetStore(SettingsStore &defaults, QObject *parent)
    : QObject(parent), defaults_(defaults),
      presetModel_("id",
                   {"id", "name", "sources", "destination", "policy", "verify", "keepStructure", "onPlug", "daily", "sync",
                    "lastRun"},
                   this)
{
    QVariant stored = defaults_.value(QLatin1String(DefaultsKey::copyPresets));
    if (stored.typeId() != QMetaType::QByteArray)
        return;
    QJsonDocument doc = QJsonDocument::fromJson(stored.toByteArray());
    if (!doc.isArray())
        return;
    for (const QJsonValue &element : doc.array()) {
        if (auto preset = CopyPreset::fromJson(element))
            presets_.append(*preset);
        else
            unreadable_.append(element);
    }
    publish();
}

void PresetStore::publish()
{
    // Items pass through the JSON form, so the model sees its values: base64 text for paths,
    // upper-case ids, and no entry for an unset sync or lastRun.
    QList<QVariantMap> items;
    for (const CopyPreset &preset : presets_)
        items.append(QJsonDocument::fromJson(preset.toJson()).object().toVariantMap());
    presetModel_.setItems(items);
}

bool PresetStore::save()
{
    QByteArray out = "[";
    for (const CopyPreset &preset : presets_) {
        if (out.size() > 1)
            out += ',';
        out += preset.toJson();
    }
    // Elements that could not be read are written back after the presets, so saving does not drop
    // them.
    for (const QJsonValue &element : unreadable_) {
        if (out.size() > 1)
            out += ',';
        out += jsonText(element);
    }
    out += ']';
    return defaults_.setValue(QLatin1String(DefaultsKey::copyPresets), out);
}

bool PresetStore::destinationInsideSource(const CopyPreset &preset)
{
    if (preset.isSync())
        return false;
    // The engine's check takes plain paths, so both sides are decoded first; one source containing
    // the destination is enough to refuse the preset.
    const std::string destination = pathFromBookmark(preset.destination).toStdString();
    for (const QByteArray &source : preset.sources)
        if (CopyEngine::destinationInsideSource(pathFromBookmark(source).toStdString(), destination))
            return true;
    return false;
}

// A preset with the same name is replaced, and the new one goes to the end of the list. The
// destination is checked before anything is removed, so a refusal leaves the list as it was.
bool PresetStore::add(const CopyPreset &preset)
{
    if (destinationInsideSource(preset))
        return false;
    presets_.removeIf([&](const CopyPreset &p) { return sameName(p.name, preset.name); });
    presets_.append(preset);
    save();
    publish();
    // Sent after publish(), so whoever reacts finds the model already up to date.
    emit presetsChanged();
    return true;
}

// Finds the preset by id and replaces it in place, keeping its position. False means an unknown id
// or a refused destination; an identical preset returns true without a write or a signal.
bool PresetStore::update(const CopyPreset &preset)
{
    auto it = std::find_if(presets_.begin(), presets_.end(), [&](const CopyPreset &p) { return p.id == preset.id; });
    if (it == presets_.end() || destinationInsideSource(preset))
        return false;
    if (*it == preset)
        return true;
    *it = preset;
    save();
    publish();
    emit presetsChanged();
    return true;
}

bool PresetStore::stampLastRun(const QUuid &id, const QDateTime &when)
{
    auto it = std::find_if(presets_.begin(), presets_.end(), [&](const CopyPreset &p) { return p.id == id; });
    if (it == presets_.end())
        return false;
    // Only this field of the stored preset changes, so a caller holding an older copy cannot undo
    // other edits.
    it->lastRun = when;
    save();
    publish();
    emit presetsChanged();
    return true;
}

void PresetStore::remove(const QUuid &id)
{
    qsizetype removed = presets_.removeIf([&](const CopyPreset &p) { return p.id == id; });
    save();
    if (removed > 0) {
        publish();
        emit presetsChanged();
    }
}

// Names at most one preset to start per call, the first in list order that was just plugged in or
// is due today. It compares with the reachable set kept from the call before, so the calls build
// on each other.
std::optional<QUuid> PresetSchedule::check(const QList<CopyPreset> &presets,
                                           const std::function<bool(const CopyPreset &)> &reachable,
                                           const QDateTime &now, bool busy)
{
    QList<const CopyPreset *> candidates;
    for (const CopyPreset &preset : presets)
        if (preset.onPlug || preset.daily)
            candidates.push_back(&preset);
    if (candidates.isEmpty()) {
        reachable_ = QSet<QUuid>();
        return std::nullopt;
    }
    // Leaves before reachable_ is touched, so a drive plugged in during a run still counts as new
    // at the next check.
    if (busy)
        return std::nullopt;
    QSet<QUuid> reachableNow;
    for (const CopyPreset *preset : candidates)
        if (reachable(*preset))
            reachableNow.insert(preset->id);
    // The old set is taken out as the new one goes in. With no earlier set there is nothing to
    // compare, so this call only records: a drive already attached does not count as plugged in,
    // and daily presets wait for the next check.
    std::optional<QSet<QUuid>> previous = std::exchange(reachable_, reachableNow);
    if (!previous)
        return std::nullopt;
    const QDate today = now.toLocalTime().date();
    for (const CopyPreset *preset : candidates) {
        if (!reachableNow.contains(preset->id))
            continue;
        bool plugged = preset->onPlug && !previous->contains(preset->id);
        // Calendar days in local time count, not 24 hours: a run at 23:50 is due again at 00:10. A
        // preset that never ran is due at once, and it stays due until stampLastRun() records a
        // run.
        bool due = preset->daily && (!preset->lastRun || preset->lastRun->toLocalTime().date() != today);
        if (plugged || due)
            return preset->id;
    }
    return std::nullopt;
}
