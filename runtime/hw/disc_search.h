// The checks that say why an image cannot be used as disc 1 or disc 2 (a
// sentence for the user, empty when it can), and the searches for disc
// images: in known places, beside a given image, and disc 2 once disc 1 is
// known. Nothing here changes the drive.
#pragma once

#include <string>

namespace rt {

// The disc-2 image chosen before (the setting disc2_path), "" when none; the
// settings live above this layer, so the start-up installs the getter.
using SavedDiscPath = std::string (*)();
void setSavedSecondDisc(SavedDiscPath get);

// description and numberOut may be null. numberOut becomes -1, or the disc
// number of an image of the right release and revision below 2.
std::string discProblem(const std::string& path, std::string* description = nullptr, int* numberOut = nullptr);
std::string discSecondProblem(const std::string& path);
// 0 or 1 for disc 1 or disc 2 of the right release and revision, else -1.
int imageDiscNumber(const std::string& path);
// An image of disc want in the same folder as path, or "".
std::string discFindPartner(const std::string& path, int want);
// The image to use as disc 2, or ""; message (may be null) receives a
// sentence when the disc 2 chosen before cannot be used any more.
std::string discFindSecondFor(const std::string& disc1Path, std::string* message);
// An image of disc n in the known places, or "".
std::string findDisc(int n);

}  // namespace rt
