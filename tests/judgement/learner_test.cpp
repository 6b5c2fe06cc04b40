#include "judgement/learner.hpp"

#include <gtest/gtest.h>
