#include "judgement/dates.hpp"

#include <gtest/gtest.h>
