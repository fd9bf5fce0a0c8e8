/*
 * Turns whole seconds into date text through Qt, with the C locale fixed so that digits and month
 * names come out the same whatever language the user has set.
 */
#include "LogView/DateFormatter.hpp"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

DateFormatter::DateFormatter(std::string pattern, Zone zone) : pattern_(std::move(pattern)), zone_(zone) {}

std::string DateFormatter::format(int64_t seconds) const {
    const QDateTime date = zone_ == Zone::utc ? QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
                                              : QDateTime::fromSecsSinceEpoch(seconds);
    return QLocale::c().toString(date, QString::fromStdString(pattern_)).toStdString();
}
