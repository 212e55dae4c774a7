// Compiles the precompiled headers that the project's targets share.
