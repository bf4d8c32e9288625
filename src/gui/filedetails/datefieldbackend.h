// Turns a date into the text of a date entry field and back in the user's short date format,
// and checks it against an optional earliest and latest date.
#pragma once

#include <QDate>
#include <QLocale>
#include <QObject>

namespace HVC::Quick {

// The formats are fixed when the object is made, from QLocale::system() unless a test hands in
// another locale. Limits at or before the epoch do not restrict. Main thread only.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qlonglong dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qlonglong minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY
            minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qlonglong maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY
            maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    explicit DateFieldBackend(QObject *parent = nullptr);
    DateFieldBackend(const QLocale &locale, QObject *parent = nullptr);

    [[nodiscard]] QDate date() const { return _date; }
    [[nodiscard]] qlonglong dateMsecs() const;
    [[nodiscard]] QString dateString() const;
    [[nodiscard]] QDate minimumDate() const { return _minimumDate; }
    [[nodiscard]] qlonglong minimumDateMsecs() const;
    [[nodiscard]] QDate maximumDate() const { return _maximumDate; }
    [[nodiscard]] qlonglong maximumDateMsecs() const;
    [[nodiscard]] bool validDate() const;

    [[nodiscard]] QString dateFormat() const { return _dateFormat; }
    [[nodiscard]] QString leadingZeroesDateFormat() const { return _leadingZeroesDateFormat; }

public slots:
    void setDate(const QDate &date);
    void setDateMsecs(qlonglong dateMsecs);
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qlonglong minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qlonglong maximumDateMsecs);

signals:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

private:
    QLocale _locale;
    QDate _date = QDate::currentDate();
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    QString _leadingZeroesDateFormat;
};

} // namespace HVC::Quick
