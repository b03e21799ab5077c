// The agent's version text, as printed in start-up lines and error frames.
#pragma once

const char* AgentVersion();
