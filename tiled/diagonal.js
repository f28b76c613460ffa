/*
 * Diagonal data set map format for Tiled (1.8 or newer).
 *
 * Opens Diagonal.MAP with DIAGONAL.TIL and Diagonal.PAL from the same folder:
 * the tiles become a tileset cut from an indexed picture (up to 16 tiles a
 * row, as bakeview draws Diagonal-tiles.png) coloured with the palette scaled
 * from 6 to 8 bits as bakeview scales it, the cells a tile layer, and the
 * header fields Tiled has no place for map properties. Saves a map of one tile
 * layer back as a map file, its header built from those properties or, where
 * one is missing, from the values gridbake writes.
 *
 * Opening makes bakeview's checks of all three files, with its messages (a
 * FIFO or device is "not a regular file", as scripts cannot tell which), and
 * refuses what bakeview refuses. Saving refuses what a map file cannot hold
 * (a flipped or rotated cell, a cell of another tileset, a property of the
 * wrong type or outside its range), makes bakeview's map checks on the bytes,
 * and checks the cells against the DIAGONAL.TIL of the folder saved to.
 *
 * Properties: name (text; \xHH stands for any byte that is not printable
 * ASCII, and for the backslash), off_x1, off_y1, off_x2, off_y2 (offset pairs
 * as column and row; the file keeps each row as row x width), x_wrap, y_wrap.
 *
 * To enable: copy this file into ~/.config/tiled/extensions/.
 */
(function () {
    "use strict";

    var HEADER_BYTES = 32;
    var TILE_BYTES = 256;
    var TILE_SIDE = 16;
    var MAX_TILES = 256;
    var MAX_SIDE = 255;
    var PALETTE_BYTES = 768;
    var MAGIC = 100;
    var TILES_FILE = "DIAGONAL.TIL";
    var PALETTE_FILE = "Diagonal.PAL";
    var SHEET_FILE = "Diagonal-tiles.png";

    function folderOf(fileName) {
        var slash = fileName.lastIndexOf("/");
        return slash < 0 ? "" : fileName.slice(0, slash + 1);
    }

    function baseName(fileName) {
        return fileName.slice(fileName.lastIndexOf("/") + 1);
    }

    // Reads back a file the extension itself wrote; throws when it cannot.
    function readBytes(path) {
        var file;
        try {
            file = new BinaryFile(path, BinaryFile.ReadOnly);
        } catch (e) {
            throw new Error(path + ": cannot open: " + e.message);
        }
        var bytes = new Uint8Array(file.readAll());
        file.close();
        return bytes;
    }

    // A data file's bytes, at most limit + 1 of them as bakeview reads them (so
    // that an oversized file is seen as one without being read whole), or a
    // string: why it is not read. Only a regular file is opened: opening a
    // FIFO blocks until someone writes to it, and a device such as /dev/zero
    // never ends. Tiled's scripts cannot stat a file, so the type is read from
    // the listing of the folder that holds the file the name resolves to.
    function readData(path, limit) {
        var real = FileInfo.canonicalPath(path);
        if (real === "") {
            return "cannot open: No such file or directory";
        }
        var folder = FileInfo.path(real), name = FileInfo.fileName(real);
        var listed = function (filter) {
            return File.directoryEntries(folder, filter | File.Hidden | File.NoDotAndDotDot).indexOf(name) >= 0;
        };
        if (listed(File.Dirs)) {
            return "cannot read: Is a directory";
        }
        if (!listed(File.Files)) {
            return "not a regular file; it is not read";
        }
        var file;
        try {
            file = new BinaryFile(path, BinaryFile.ReadOnly);
        } catch (e) {
            return "cannot open: " + e.message;
        }
        try {
            return new Uint8Array(file.read(limit + 1));
        } catch (e) {
            return "cannot read: " + e.message;
        } finally {
            file.close();
        }
    }

    function word(bytes, at) {
        return bytes[at] | (bytes[at + 1] << 8);
    }

    function hex2(v) {
        return (v < 16 ? "0" : "") + v.toString(16).toUpperCase();
    }

    // The same text bakeview puts into Diagonal.tmx.
    function nameText(bytes) {
        var text = "";
        for (var k = 0; k < 8 && bytes[k] !== 0; ++k) {
            var b = bytes[k];
            text += b >= 0x20 && b <= 0x7e && b !== 0x5c ? String.fromCharCode(b) : "\\x" + hex2(b);
        }
        return text;
    }

    // The name property back to bytes; a string says what is wrong with it.
    function nameBytes(text) {
        var bytes = [];
        for (var k = 0; k < text.length; ++k) {
            var c = text.charCodeAt(k);
            if (c === 0x5c) {
                var digits = text.substr(k + 2, 2);
                if (text.charAt(k + 1) !== "x" || !/^[0-9A-Fa-f]{2}$/.test(digits)) {
                    return "a backslash in the name must begin \\xHH (two hex digits)";
                }
                c = parseInt(digits, 16);
                if (c === 0) {
                    return "the name cannot hold \\x00, which ends it";
                }
                k += 3;
            } else if (c < 0x20 || c > 0x7e) {
                return "the name holds '" + text.charAt(k) +
                    "', which is not printable ASCII; write its byte as \\xHH";
            }
            bytes.push(c);
        }
        if (bytes.length > 8) {
            return "the name is " + bytes.length + " bytes; a map name holds at most 8";
        }
        return bytes;
    }

    // bakeview's checks (view/dataset.cpp), in its order and with its texts,
    // so that what one refuses the other refuses with the same words (the
    // reasons a file cannot be read aside, which come from Qt here). Each
    // returns the faults, none when the file is sound; the caller puts the
    // file's name before each. The cell check needs a map and a tile set that
    // passed theirs.
    function checkTiles(tiles) {
        if (tiles.length === 0) {
            return ["empty; a tile set holds at least one 256-byte tile"];
        }
        if (tiles.length > MAX_TILES * TILE_BYTES) {
            return ["longer than 256 tiles of 256 bytes"];
        }
        if (tiles.length % TILE_BYTES !== 0) {
            return [tiles.length + " bytes is not a whole number of 256-byte tiles"];
        }
        return [];
    }

    // "offset pair 1 column 3 ..." when the pair lies outside the grid.
    function offsetFault(pair, x, yOffset, width, extent) {
        var which = "offset pair " + pair;
        if (x >= width) {
            return which + " column " + x + " is not below the width " + width;
        }
        if (yOffset % width !== 0 || yOffset >= extent) {
            return which + " row offset " + yOffset + " is not a multiple of the width " + width +
                " below the extent " + extent;
        }
        return "";
    }

    function checkMap(map) {
        if (map.length < HEADER_BYTES) {
            return [map.length + " bytes is shorter than the 32-byte header"];
        }
        var magic = word(map, 30);
        if (magic !== MAGIC) {
            return ["magic is " + magic + ", not 100; this is not a map file"];
        }
        var faults = [];
        if (map[8] !== 0x00 || map[9] !== 0x1a) {
            faults.push("name field bytes 8 and 9 are 0x" + hex2(map[8]) + " 0x" + hex2(map[9]) +
                ", not 0x00 0x1A");
        }
        var width = word(map, 12), height = word(map, 14), extent = word(map, 16);
        var widthOk = width >= 1 && width <= MAX_SIDE, heightOk = height >= 1 && height <= MAX_SIDE;
        if (!widthOk) {
            faults.push("width " + width + " is not 1 to 255");
        }
        if (!heightOk) {
            faults.push("height " + height + " is not 1 to 255");
        }
        if (!widthOk || !heightOk) {
            return faults;
        }
        var cells = width * height;
        if (extent !== cells) {
            faults.push("extent " + extent + " is not width x height = " + width + " x " + height + " = " + cells);
            return faults;
        }
        if (map.length < HEADER_BYTES + cells) {
            var have = map.length - HEADER_BYTES;
            faults.push("cell area is " + have + " bytes, extent says " + cells + " (the last " +
                Math.floor((cells - have + width - 1) / width) + " row(s) are missing or cut short)");
        } else if (map.length > HEADER_BYTES + cells) {
            faults.push("file is longer than the 32-byte header and " + cells + " cells");
        }
        var xWrap = word(map, 26), yWrap = word(map, 28);
        if (xWrap < 1 || xWrap > width) {
            faults.push("x_wrap " + xWrap + " is not 1 to the width " + width);
        }
        if (yWrap < 1 || yWrap > height) {
            faults.push("y_wrap " + yWrap + " is not 1 to the height " + height);
        }
        for (var pair = 1; pair <= 2; ++pair) {
            var fault = offsetFault(pair, word(map, 14 + 4 * pair), word(map, 16 + 4 * pair), width, cells);
            if (fault) {
                faults.push(fault);
            }
        }
        return faults;
    }

    function checkCells(map, tileCount, tilesLabel) {
        var width = word(map, 12);
        var bad = 0, first = 0;
        for (var k = HEADER_BYTES; k < map.length; ++k) {
            if (map[k] >= tileCount && bad++ === 0) {
                first = k - HEADER_BYTES;
            }
        }
        if (bad === 0) {
            return [];
        }
        return [bad + (bad === 1 ? " cell names" : " cells name") + " a tile that " + tilesLabel +
            " does not have (it has " + tileCount + "); the first is column " + first % width + ", row " +
            Math.floor(first / width) + ", value " + map[HEADER_BYTES + first]];
    }

    function checkPalette(palette) {
        if (palette.length !== PALETTE_BYTES) {
            return [(palette.length > PALETTE_BYTES ? "longer than 768 bytes" : palette.length + " bytes") +
                "; a palette is exactly 768 bytes (256 entries of red, green, blue)"];
        }
        for (var k = 0; k < PALETTE_BYTES; ++k) {
            if (palette[k] > 63) {
                return ["entry " + Math.floor(k / 3) + " has " + ["red", "green", "blue"][k % 3] + " " + palette[k] +
                    ", above the 6-bit limit 63"];
            }
        }
        return [];
    }

    function labelled(label, faults) {
        return faults.map(function (f) { return label + ": " + f; });
    }

    // 6-bit VGA component to 8 bits, rounded, as in bakeview's pictures.
    function scale(v) {
        return Math.floor((v * 255 + 31) / 63);
    }

    // The tile sheet: up to 16 tiles a row; planar record byte
    // 64 (x mod 4) + 4 y + x div 4 is pixel (x, y) of its tile.
    function sheetImage(tiles, palette) {
        var count = tiles.length / TILE_BYTES;
        var columns = Math.min(count, 16);
        var rows = Math.ceil(count / 16);
        var image = new Image(TILE_SIDE * columns, TILE_SIDE * rows, Image.Format_Indexed8);
        var colours = [];
        for (var k = 0; k < 256; ++k) {
            colours.push(0xff000000 + scale(palette[3 * k]) * 0x10000 + scale(palette[3 * k + 1]) * 0x100 +
                scale(palette[3 * k + 2]));
        }
        image.setColorTable(colours);
        image.fill(0);
        for (var t = 0; t < count; ++t) {
            var left = TILE_SIDE * (t % 16), top = TILE_SIDE * Math.floor(t / 16);
            for (var y = 0; y < TILE_SIDE; ++y) {
                for (var x = 0; x < TILE_SIDE; ++x) {
                    image.setPixel(left + x, top + y, tiles[t * TILE_BYTES + 64 * (x % 4) + 4 * y + (x >> 2)]);
                }
            }
        }
        return image;
    }

    // Reads and checks the three files as bakeview's load_dataset does: every
    // read fault, then every check fault in file order.
    function loadDataset(mapName) {
        var folder = folderOf(mapName);
        var labels = {tiles: folder + TILES_FILE, map: mapName, palette: folder + PALETTE_FILE};
        var data = {
            tiles: readData(labels.tiles, MAX_TILES * TILE_BYTES),
            map: readData(labels.map, HEADER_BYTES + MAX_SIDE * MAX_SIDE),
            palette: readData(labels.palette, PALETTE_BYTES),
        };
        var faults = [];
        ["tiles", "map", "palette"].forEach(function (key) {
            if (typeof data[key] === "string") {
                faults.push(labels[key] + ": " + data[key]);
            }
        });
        var tilesOk = typeof data.tiles !== "string", mapOk = typeof data.map !== "string";
        if (tilesOk) {
            var tileFaults = labelled(labels.tiles, checkTiles(data.tiles));
            faults = faults.concat(tileFaults);
            tilesOk = tileFaults.length === 0;
        }
        if (mapOk) {
            var mapFaults = labelled(labels.map, checkMap(data.map));
            faults = faults.concat(mapFaults);
            mapOk = mapFaults.length === 0;
        }
        if (tilesOk && mapOk) {
            faults = faults.concat(labelled(labels.map, checkCells(data.map, data.tiles.length / TILE_BYTES,
                labels.tiles)));
        }
        if (typeof data.palette !== "string") {
            faults = faults.concat(labelled(labels.palette, checkPalette(data.palette)));
        }
        if (faults.length > 0) {
            throw new Error(faults.join("\n"));
        }
        return data;
    }

    function readMap(fileName) {
        var folder = folderOf(fileName);
        var data = loadDataset(fileName);
        var map = data.map, tiles = data.tiles, palette = data.palette;
        var width = word(map, 12), height = word(map, 14);

        var tileset = new Tileset("Diagonal");
        tileset.setTileSize(TILE_SIDE, TILE_SIDE);
        tileset.loadFromImage(sheetImage(tiles, palette), folder + SHEET_FILE);

        var tileMap = new TileMap();
        tileMap.setSize(width, height);
        tileMap.setTileSize(TILE_SIDE, TILE_SIDE);
        tileMap.orientation = TileMap.Orthogonal;
        // Saved as TMX, the cells stay readable text, as in bakeview's Diagonal.tmx.
        tileMap.layerDataFormat = TileMap.CSV;
        tileMap.addTileset(tileset);
        tileMap.setProperty("name", nameText(map));
        tileMap.setProperty("off_x1", word(map, 18));
        tileMap.setProperty("off_y1", word(map, 20) / width);
        tileMap.setProperty("off_x2", word(map, 22));
        tileMap.setProperty("off_y2", word(map, 24) / width);
        tileMap.setProperty("x_wrap", word(map, 26));
        tileMap.setProperty("y_wrap", word(map, 28));

        var layer = new TileLayer("cells");
        layer.width = width;
        layer.height = height;
        var edit = layer.edit();
        var tileObjects = [];
        for (var t = 0; t < tileset.tileCount; ++t) {
            tileObjects.push(tileset.tile(t));
        }
        for (var y = 0; y < height; ++y) {
            for (var x = 0; x < width; ++x) {
                edit.setTile(x, y, tileObjects[map[HEADER_BYTES + y * width + x]]);
            }
        }
        edit.apply();
        tileMap.addLayer(layer);
        return tileMap;
    }

    // What a property's value is, for a message that says why it is refused.
    function describe(value) {
        switch (typeof value) {
        case "number":
            return String(value);
        case "string":
            return "the text \"" + value + "\", not a number";
        case "boolean":
            return "the bool " + value + ", not a number";
        default:
            return "of another type (" + String(value) + "), not a number";
        }
    }

    // A whole-number property from low to high; a string says why not.
    function wholeFault(key, value, low, high) {
        if (typeof value === "number" && Math.floor(value) === value && value >= low && value <= high) {
            return "";
        }
        return "property " + key + " is " + describe(value) + "; it must be a whole number " + low + " to " + high;
    }

    function flipText(cell) {
        var how = [];
        if (cell.flippedHorizontally) {
            how.push("flipped horizontally");
        }
        if (cell.flippedVertically) {
            how.push("flipped vertically");
        }
        if (cell.flippedAntiDiagonally) {
            how.push("flipped anti-diagonally");
        }
        if (cell.rotatedHexagonal120) {
            how.push("rotated by 120 degrees");
        }
        return how.join(" and ");
    }

    // The cells as tile numbers of the map's first tileset, the one cut from
    // DIAGONAL.TIL; a string names the first cell a map file cannot hold.
    function cellBytes(tileMap, layer, bytes) {
        if (tileMap.tilesets.length === 0) {
            return "the map has no tileset";
        }
        var tileset = tileMap.tilesets[0];
        // A tileset whose picture did not load has no tiles, so every cell
        // would look empty.
        if (tileset.tileCount === 0 && tileset.image) {
            return "the tileset \"" + tileset.name + "\" has no tiles: its picture " + tileset.image +
                (File.exists(tileset.image) ? " cannot be read" : " is missing");
        }
        for (var y = 0; y < layer.height; ++y) {
            for (var x = 0; x < layer.width; ++x) {
                var where = "cell column " + x + ", row " + y;
                var cell = layer.cellAt(x, y);
                if (cell.empty) {
                    return where + " is empty; every cell needs a tile";
                }
                var tile = layer.tileAt(x, y);
                if (tile === null) {
                    return where + " holds tile " + cell.tileId + ", which its tileset does not have " +
                        "(the gid is past the tileset's last tile)";
                }
                if (tile.tileset !== tileset) {
                    return where + " holds tile " + tile.id + " of the tileset \"" + tile.tileset.name +
                        "\"; the cells of a map file are tiles of the map's first tileset, \"" + tileset.name + "\"";
                }
                if (layer.flagsAt(x, y) !== 0) {
                    return where + " is " + flipText(cell) + "; a map file holds each tile as it is";
                }
                if (tile.id > 255) {
                    return where + " holds tile " + tile.id + "; a map cell holds tiles 0 to 255";
                }
                bytes[HEADER_BYTES + y * layer.width + x] = tile.id;
            }
        }
        return "";
    }

    // The map file's bytes, or a string that says why the map cannot be one.
    function mapBytes(tileMap) {
        var layer = null;
        for (var i = 0; i < tileMap.layerCount && layer === null; ++i) {
            if (tileMap.layerAt(i).isTileLayer) {
                layer = tileMap.layerAt(i);
            }
        }
        if (layer === null) {
            return "the map has no tile layer to save as cells";
        }
        var width = layer.width, height = layer.height;
        if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE) {
            return "the map is " + width + " x " + height + " cells; each side must be 1 to 255";
        }

        var name = tileMap.property("name");
        if (name !== undefined && typeof name !== "string") {
            return "property name is " + String(name) + " of type " + typeof name + "; it must be text";
        }
        var nameField = nameBytes(name === undefined ? "Diagonal" : name);
        if (typeof nameField === "string") {
            return nameField;
        }
        var gridbake = {off_x1: 0, off_y1: 0, off_x2: 21 % width, off_y2: 14 % height, x_wrap: width,
                        y_wrap: height};
        // Offsets name a cell; a wrap is 1 to the side it wraps.
        var ranges = {off_x1: [0, width - 1], off_y1: [0, height - 1], off_x2: [0, width - 1],
                      off_y2: [0, height - 1], x_wrap: [1, width], y_wrap: [1, height]};
        var fields = {};
        for (var key in gridbake) {
            var value = tileMap.property(key);
            fields[key] = value === undefined ? gridbake[key] : value;
            var fault = wholeFault(key, fields[key], ranges[key][0], ranges[key][1]);
            if (fault) {
                return fault;
            }
        }

        var bytes = new Uint8Array(HEADER_BYTES + width * height);
        bytes.fill(0xff, 0, 12);
        bytes.set(nameField, 0);
        bytes[nameField.length] = 0x00;
        bytes[8] = 0x00;
        bytes[9] = 0x1a;
        var words = [width, height, width * height, fields.off_x1, fields.off_y1 * width, fields.off_x2,
                     fields.off_y2 * width, fields.x_wrap, fields.y_wrap, MAGIC];
        for (var w = 0; w < words.length; ++w) {
            bytes[12 + 2 * w] = words[w] & 0xff;
            bytes[13 + 2 * w] = words[w] >> 8;
        }
        var cellFault = cellBytes(tileMap, layer, bytes);
        if (cellFault) {
            return cellFault;
        }
        // What bakeview will say of the file: nothing, unless the checks above
        // missed something.
        var faults = checkMap(bytes);
        return faults.length > 0 ? faults.join("; ") : bytes;
    }

    // The cells against the tile set in the folder the map is saved to, as
    // bakeview will check them there. A folder without one is not checked:
    // the tile set may come later.
    function targetFault(fileName, bytes) {
        var label = folderOf(fileName) + TILES_FILE;
        if (FileInfo.canonicalPath(label) === "") {
            return "";
        }
        var tiles = readData(label, MAX_TILES * TILE_BYTES);
        if (typeof tiles === "string") {
            return label + ": " + tiles;
        }
        var faults = labelled(label, checkTiles(tiles));
        if (faults.length === 0) {
            faults = checkCells(bytes, tiles.length / TILE_BYTES, label);
        }
        return faults.join("; ");
    }

    // Tiled shows the returned text in the editor, but not on the command line
    // (--export-map), where the console's text reaches standard error.
    function refuse(message) {
        console.error(message);
        return message;
    }

    function writeMap(tileMap, fileName) {
        var bytes = mapBytes(tileMap);
        if (typeof bytes !== "string") {
            var fault = targetFault(fileName, bytes);
            if (fault) {
                bytes = fault;
            }
        }
        if (typeof bytes === "string") {
            return refuse(baseName(fileName) + ": not saved: " + bytes);
        }
        // BinaryFile writes beside the target and replaces it only on commit,
        // so a failed save leaves the file that was there. It reports no
        // failed write or commit, though (a full disk, /dev/full), so the
        // file is read back to see that it holds what was saved.
        try {
            var file = new BinaryFile(fileName, BinaryFile.WriteOnly);
            file.write(bytes.buffer);
            file.commit();
        } catch (e) {
            return refuse(fileName + ": cannot write: " + e.message);
        }
        var saved;
        try {
            saved = readBytes(fileName);
        } catch (e) {
            return refuse(fileName + ": cannot read back what was saved: " + e.message);
        }
        if (saved.length !== bytes.length || saved.some(function (b, k) { return b !== bytes[k]; })) {
            return refuse(fileName + ": cannot write: the file does not hold the saved map (disk full?)");
        }
        return undefined;
    }

    tiled.registerMapFormat("diagonal", {
        name: "Diagonal map (DIAGONAL.TIL, Diagonal.MAP, Diagonal.PAL)",
        extension: "MAP",
        read: readMap,
        write: writeMap,
    });
})();
