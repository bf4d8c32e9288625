// Server text cut to what a tray row shows.
#include "rowtext.h"

namespace HVC::RowText {

QString cut(const QString &text)
{
    if (text.size() <= maxLength)
        return text;
    qsizetype keep = maxLength - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

void cutServerTexts(Activity &activity)
{
    activity.subject = cut(activity.subject);
    activity.richSubject = cut(activity.richSubject);
    activity.displaySubject = cut(activity.displaySubject);
    activity.message = cut(activity.message);
    activity.talkNotificationData.messageSent = cut(activity.talkNotificationData.messageSent);
    for (auto it = activity.subjectRichParameters.begin(); it != activity.subjectRichParameters.end(); ++it) {
        if (it.value().metaType() != QMetaType::fromType<RichSubjectParameter>())
            continue;
        auto parameter = it.value().value<RichSubjectParameter>();
        if (parameter.name.size() <= maxLength)
            continue;
        parameter.name = cut(parameter.name);
        it.value() = QVariant::fromValue(parameter);
    }
    for (ActivityLink &link : activity.links)
        link.label = cut(link.label);
}

} // namespace HVC::RowText
