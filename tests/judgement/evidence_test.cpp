#include "judgement/evidence.hpp"

#include <gtest/gtest.h>
