#pragma once

#include "engine/updateprotocol.h"

#include <QString>

class Update;
class UpdateDownload;
class UpdateInfo;

// The texts of the last version check, program-wide.
extern QString UpdateReply;
extern QString UpdateHeader;
extern QString UpdateProduct;
extern QString UpdateVersion;
extern QString UpdateURL;
extern QString UpdateInfoText;
extern QString UpdateFileName;

// Splits UpdateReply into the six texts and shows the outcome: one of three
// messages, or the update information dialog.
void ParseUpdateInfo();
void ShowCorruptUpdateFile();

// The update windows, each made on first use and then only shown and hidden.
Update &UpdateWindow();
UpdateInfo &UpdateInfoWindow();
UpdateDownload &UpdateDownloadWindow();
void ShowWindow(class QWidget &window);
