// Date text in the locale's short format with four-digit years, parsed back with or without a
// leading zero in the month.
#include "datefieldbackend.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace HVC::Quick {

namespace {
    // Holds one date and derives its text, its milliseconds (start of the day in UTC) and its
    // validity from it on demand. The constructor fixes two formats: text is written with the
    // first and parsed with the first, then the second. The text and millisecond setters convert
    // their input and hand it to the matching QDate setter, which stores it and emits the signals,
    // or does nothing when the date is unchanged. A date outside the limits is still stored; only
    // validDate reports it.
    qlonglong utcStartMsecs(const QDate &date)
    {
        return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
    }

    // A limit only counts when it lies after the epoch.
    bool restricts(const QDate &limit)
    {
        // 1970-01-01 gives 0 and sets no limit; 1970-01-02 gives 86400000 and does.
        return limit.isValid() && utcStartMsecs(limit) > 0;
    }
} // namespace

DateFieldBackend::DateFieldBackend(QObject *parent)
    : DateFieldBackend(QLocale::system(), parent)
{
}

DateFieldBackend::DateFieldBackend(const QLocale &locale, QObject *parent)
    : QObject(parent)
    , _locale(locale)
{
    // The lookarounds match a run of exactly two, so "yyyy" stays as it is while "M/d/yy" becomes
    // "M/d/yyyy".
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    static const QRegularExpression singleMonth(QStringLiteral("(?<!M)M{1}(?!M)"));

    _dateFormat = _locale.dateFormat(QLocale::ShortFormat);
    const QRegularExpressionMatch year = twoDigitYear.match(_dateFormat);
    if (year.hasMatch())
        _dateFormat.replace(year.capturedStart(), year.capturedLength(), QStringLiteral("yyyy"));
    // Copied after the year was widened, so both formats have four-digit years. "M/d/yyyy" gives
    // "MM/d/yyyy" here; a format that already has "MM" leaves the two equal.
    _leadingZeroesDateFormat = _dateFormat;
    const QRegularExpressionMatch month = singleMonth.match(_leadingZeroesDateFormat);
    if (month.hasMatch())
        _leadingZeroesDateFormat.replace(month.capturedStart(), month.capturedLength(), QStringLiteral("MM"));
}

qlonglong DateFieldBackend::dateMsecs() const
{
    return utcStartMsecs(_date);
}

QString DateFieldBackend::dateString() const
{
    return _date.toString(_dateFormat);
}

qlonglong DateFieldBackend::minimumDateMsecs() const
{
    return utcStartMsecs(_minimumDate);
}

qlonglong DateFieldBackend::maximumDateMsecs() const
{
    return utcStartMsecs(_maximumDate);
}

bool DateFieldBackend::validDate() const
{
    if (!_date.isValid())
        return false;
    // Both limits are inclusive: a date equal to one passes.
    if (restricts(_minimumDate) && _date < _minimumDate)
        return false;
    if (restricts(_maximumDate) && _date > _maximumDate)
        return false;
    return true;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date)
        return;
    // Stored before the signals, so that a slot reading any of the derived properties gets the new
    // value.
    _date = date;
    emit dateChanged();
    emit dateMsecsChanged();
    emit dateStringChanged();
    emit validDateChanged();
}

void DateFieldBackend::setDateMsecs(qlonglong dateMsecs)
{
    // A time within the current day gets past this check, such as 3600000 when the date is
    // 1970-01-01, but it converts to the same date and setDate stops it.
    if (dateMsecs == this->dateMsecs())
        return;
    setDate(QDateTime::fromMSecsSinceEpoch(dateMsecs, QTimeZone::utc()).date());
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    // Two-digit years count from 1900, as QLocale reads them.
    QDate date = _locale.toDate(dateString, _dateFormat);
    if (!date.isValid())
        date = _locale.toDate(dateString, _leadingZeroesDateFormat);
    // Text that neither format can read arrives here as an invalid date and replaces the old one,
    // which makes validDate false.
    setDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate)
        return;
    _minimumDate = minimumDate;
    emit minimumDateChanged();
    emit minimumDateMsecsChanged();
    // A moved limit can change the verdict on an unchanged date.
    emit validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qlonglong minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs())
        return;
    setMinimumDate(QDateTime::fromMSecsSinceEpoch(minimumDateMsecs).date());
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate)
        return;
    _maximumDate = maximumDate;
    emit maximumDateChanged();
    emit maximumDateMsecsChanged();
    emit validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qlonglong maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs())
        return;
    setMaximumDate(QDateTime::fromMSecsSinceEpoch(maximumDateMsecs).date());
}

} // namespace HVC::Quick
