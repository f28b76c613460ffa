// ESLint over the Tiled extension and the script of bakesuite's report page.
// .ci/run installs the pinned eslint of
// .ci/eslint/ into build-lint/ and runs it with NODE_PATH pointing there, so
// the require below finds it.
"use strict";

const js = require("@eslint/js");
const globals = require("globals");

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
    {
        files: ["lib/report/page.js"],
        ...js.configs.recommended,
        languageOptions: {
            // A classic script of the page, after the one that defines the
            // pixel data; any current browser runs it.
            ecmaVersion: 2020,
            sourceType: "script",
            globals: {...globals.browser, SETS: "readonly", CASES: "readonly"},
        },
    },
];
