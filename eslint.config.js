// ESLint over the Tiled extension. .ci/run installs the pinned eslint of
// .ci/eslint/ into build-lint/ and runs it with NODE_PATH pointing there, so
// the require below finds it.
"use strict";

const js = require("@eslint/js");

// What Tiled's scripting API puts into an extension's scope; none of it is
// the extension's to assign.
const tiledGlobals = Object.fromEntries(
    [
        "tiled", "TileMap", "TileLayer", "Tileset", "Tile", "Layer", "GroupLayer", "ImageLayer",
        "ObjectGroup", "MapObject", "BinaryFile", "TextFile", "File", "FileInfo", "Image",
        "Process", "Qt", "console",
    ].map((name) => [name, "readonly"]),
);

module.exports = [
    {
        files: ["tiled/**/*.js"],
        ...js.configs.recommended,
        languageOptions: {
            // Tiled runs an extension as a plain script in Qt's JavaScript
            // engine, whose syntax is ECMAScript 2016's.
            ecmaVersion: 2016,
            sourceType: "script",
            globals: tiledGlobals,
        },
    },
];
