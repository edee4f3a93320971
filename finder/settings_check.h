#pragma once

#include <QString>

// Why the assign dialog's texts cannot go to a board, in words for a person;
// empty when the library's own checks (vcn_parse_network) accept them.
QString SettingsProblem(const QString& ip, const QString& mask, const QString& gateway);
