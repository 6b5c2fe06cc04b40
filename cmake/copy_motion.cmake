# Run with -P at build time: puts the animation library's browser build (which defines the global
# `Motion`) beside the page's files. scripts/setup.sh installs it with npm; without it the page works
# the same, only unanimated, so its absence is reported and the build goes on.
#   -DSOURCE=<web/npm/node_modules/motion/dist/motion.js> -DDEST=<static folder>/motion.js
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${DEST}" ONLY_IF_DIFFERENT)
else()
  message(STATUS "motion.js is not installed (scripts/setup.sh runs npm ci in web/npm); the page will not animate")
endif()
