// The data folder's rules are the options' own now: app/run/data_folder_option.h.
// This header only passes that one on until the files that still include it
// (the Data page's controller and the data file's form test) include that one
// themselves; then it goes.
#pragma once

#include "app/run/data_folder_option.h"
