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
    var OFFSET_PROPERTIES = ["off_x1", "off_y1", "off_x2", "off_y2"];

    function folderOf(fileName) {
        var slash = fileName.lastIndexOf("/");
        return slash < 0 ? "" : fileName.slice(0, slash + 1);
    }

    function baseName(fileName) {
        return fileName.slice(fileName.lastIndexOf("/") + 1);
    }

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

    // The checks bakeview makes, with the same file names in the messages.
    function checkMap(label, map, tileCount) {
        if (map.length < HEADER_BYTES) {
            return label + ": " + map.length + " bytes is shorter than the 32-byte header";
        }
        if (word(map, 30) !== MAGIC) {
            return label + ": magic is " + word(map, 30) + ", not 100; this is not a map file";
        }
        if (map[8] !== 0x00 || map[9] !== 0x1a) {
            return label + ": name field bytes 8 and 9 are 0x" + hex2(map[8]) + " 0x" + hex2(map[9]) +
                ", not 0x00 0x1A";
        }
        var width = word(map, 12), height = word(map, 14), extent = word(map, 16);
        if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE) {
            return label + ": " + width + " x " + height + " cells; each side is 1 to 255";
        }
        if (extent !== width * height) {
            return label + ": extent " + extent + " is not width x height = " + width + " x " + height +
                " = " + width * height;
        }
        if (map.length !== HEADER_BYTES + extent) {
            return label + ": " + map.length + " bytes, not the 32-byte header and " + extent + " cells";
        }
        for (var pair = 1; pair <= 2; ++pair) {
            var x = word(map, 14 + 4 * pair), y = word(map, 16 + 4 * pair);
            if (x >= width || y % width !== 0 || y >= extent) {
                return label + ": offset pair " + pair + " (column " + x + ", row offset " + y +
                    ") lies outside the grid";
            }
        }
        for (var k = HEADER_BYTES; k < map.length; ++k) {
            if (map[k] >= tileCount) {
                var cell = k - HEADER_BYTES;
                return label + ": cell column " + cell % width + ", row " + Math.floor(cell / width) +
                    " names tile " + map[k] + "; " + TILES_FILE + " has " + tileCount + " tiles (0 to " +
                    (tileCount - 1) + ")";
            }
        }
        return "";
    }

    function checkTiles(label, tiles) {
        if (tiles.length === 0 || tiles.length % TILE_BYTES !== 0 || tiles.length > MAX_TILES * TILE_BYTES) {
            return label + ": " + tiles.length + " bytes is not 1 to 256 tiles of 256 bytes";
        }
        return "";
    }

    function checkPalette(label, palette) {
        if (palette.length !== PALETTE_BYTES) {
            return label + ": " + palette.length + " bytes; a palette is exactly 768 bytes";
        }
        for (var k = 0; k < PALETTE_BYTES; ++k) {
            if (palette[k] > 63) {
                return label + ": entry " + Math.floor(k / 3) + " has a component " + palette[k] +
                    ", above the 6-bit limit 63";
            }
        }
        return "";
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

    function readMap(fileName) {
        var folder = folderOf(fileName);
        var map = readBytes(fileName);
        var tiles = readBytes(folder + TILES_FILE);
        var palette = readBytes(folder + PALETTE_FILE);
        var fault = checkTiles(folder + TILES_FILE, tiles) || checkPalette(folder + PALETTE_FILE, palette) ||
            checkMap(fileName, map, tiles.length / TILE_BYTES);
        if (fault) {
            throw new Error(fault);
        }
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

    function isWhole(v, low, high) {
        return typeof v === "number" && Math.floor(v) === v && v >= low && v <= high;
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
        var nameField = nameBytes(name === undefined ? "Diagonal" : String(name));
        if (typeof nameField === "string") {
            return nameField;
        }
        var gridbake = {off_x1: 0, off_y1: 0, off_x2: 21 % width, off_y2: 14 % height, x_wrap: width,
                        y_wrap: height};
        var fields = {};
        for (var key in gridbake) {
            var value = tileMap.property(key);
            fields[key] = value === undefined ? gridbake[key] : value;
        }
        for (var k = 0; k < OFFSET_PROPERTIES.length; ++k) {
            var p = OFFSET_PROPERTIES[k];
            var limit = (p.charAt(4) === "x" ? width : height) - 1;
            if (!isWhole(fields[p], 0, limit)) {
                return "property " + p + " is " + fields[p] + "; it must be a whole number 0 to " + limit;
            }
        }
        if (!isWhole(fields.x_wrap, 0, 65535) || !isWhole(fields.y_wrap, 0, 65535)) {
            return "properties x_wrap and y_wrap must be whole numbers 0 to 65535";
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
        for (var y = 0; y < height; ++y) {
            for (var x = 0; x < width; ++x) {
                var tile = layer.tileAt(x, y);
                if (tile === null) {
                    return "cell column " + x + ", row " + y + " is empty; every cell needs a tile";
                }
                if (tile.id > 255) {
                    return "cell column " + x + ", row " + y + " holds tile " + tile.id +
                        "; a map cell holds tiles 0 to 255";
                }
                bytes[HEADER_BYTES + y * width + x] = tile.id;
            }
        }
        return bytes;
    }

    // Tiled shows the returned text in the editor, but not on the command line
    // (--export-map), where the console's text reaches standard error.
    function refuse(message) {
        console.error(message);
        return message;
    }

    function writeMap(tileMap, fileName) {
        var bytes = mapBytes(tileMap);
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
