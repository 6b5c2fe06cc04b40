#include "judgement/date_phrases.hpp"

#include <gtest/gtest.h>
