// Opens bakesuite's report page in headless chromium through puppeteer-core
// and checks it as a user would see it: no console error, every picture
// loaded, the failing cases shown, pointing at a known pixel telling its
// cell, tile and indices, the toggle flipping between the shot and the
// expected frame in one place, and each crop around its case's first
// difference (FIRSTS: N:U:V for each failing case, as the TAP report says).
// Usage: node report_page.js CHROMIUM PROFILE_DIR INDEX.HTML FAILING POINT_CASE U V EXPECTED_TEXT FIRSTS
'use strict';
const puppeteer = require('puppeteer-core');

const [chromium, profile, page_path, failing, point_case, u, v, expected, firsts] = process.argv.slice(2);
const problems = [];

// Where an element is on the page, whatever the scrolling.
function place(el) {
    return el.evaluate(e => {
        const r = e.getBoundingClientRect();
        let x = r.left + window.scrollX, y = r.top + window.scrollY;
        for (let p = e.parentElement; p !== null && p !== document.documentElement; p = p.parentElement) {
            x += p.scrollLeft;
            y += p.scrollTop;
        }
        return [x, y, r.width, r.height].join(',');
    });
}

async function picture_of(el) {
    await el.scrollIntoView();
    return el.screenshot();
}

// At zoom 2 the toggle shows the shot, then after a click the expected
// frame, then the shot again: each time drawn as the whole picture of that
// name is, in the same place and at the same size.
async function check_toggle(page) {
    // Wide enough for a case's pictures side by side: an element screenshot
    // does not follow a scrolled row.
    await page.setViewport({width: 3000, height: 1000});
    await page.click('button[data-zoom="2"]');
    const section = '#case-' + point_case;
    const toggle = await page.$(section + ' img[alt="toggle"]');
    const button = await page.$(section + ' button.toggle');
    const crop = await page.$(section + ' img[alt="crop"]');
    const whole = {shot: await picture_of(await page.$(section + ' img[alt="shot"]')),
                   expected: await picture_of(await page.$(section + ' img[alt="expected"]'))};
    if (whole.shot.equals(whole.expected)) problems.push('the shot and the expected frame look the same');
    const where = await place(toggle);
    for (const shows of ['shot', 'expected', 'shot']) {
        if (shows !== 'shot' || (await toggle.evaluate(i => i.dataset.shows)) !== 'shot') {
            await button.click();
        }
        await page.waitForFunction(i => i.complete && i.naturalWidth > 0, {}, toggle);
        const src = await toggle.evaluate(i => i.getAttribute('src'));
        const want = point_case.padStart(2, '0') + '-' + shows + '.png';
        if (src !== want) problems.push('the toggle shows ' + src + ', not ' + want);
        const crop_src = await crop.evaluate(i => i.getAttribute('src'));
        if (crop_src !== want) problems.push('with the toggle at ' + want + ' the crop shows ' + crop_src);
        const now = await place(toggle);
        if (now !== where) problems.push('the toggle showing ' + shows + ' is at ' + now + ', not ' + where);
        if (!(await picture_of(toggle)).equals(whole[shows])) {
            problems.push('the toggle showing ' + shows + ' is not drawn as the ' + shows + ' is');
        }
        const label = await button.evaluate(b => b.textContent);
        if (!label.startsWith(shows + ':')) problems.push('the toggle showing ' + shows + ' is labelled ' + label);
    }
}

// Each failing case's crop is zoomed beyond the whole pictures, its outlined
// pixel is the first difference and in sight, and pointing at it tells that
// pixel.
async function check_crops(page) {
    for (const first of firsts.split(',')) {
        const [n, fu, fv] = first.split(':').map(Number);
        const section = '#case-' + n;
        const img = await page.$(section + ' img[alt="crop"]');
        if (img === null) {
            problems.push('case ' + n + ' has no crop');
            continue;
        }
        const frame = await page.$(section + ' div.crop');
        await frame.scrollIntoView();
        const box = await img.boundingBox();
        const seen = await frame.boundingBox();
        const mark = await (await page.$(section + ' div.mark')).boundingBox();
        const scale = box.width / Number(await img.evaluate(i => i.dataset.w));
        const zoom = Number(await page.$eval('#zoom-value', e => e.textContent.replace('x', '')));
        if (!(scale > zoom)) problems.push('case ' + n + "'s crop is drawn " + scale + 'x, at zoom ' + zoom);
        const x = box.x + fu * scale, y = box.y + fv * scale;
        if (mark.x !== x || mark.y !== y || mark.width !== scale || mark.height !== scale) {
            problems.push('case ' + n + "'s crop outlines " + JSON.stringify(mark) + ', not view pixel (' +
                          fu + ', ' + fv + ') at ' + x + ',' + y);
        }
        if (x < seen.x || y < seen.y || x + scale > seen.x + seen.width || y + scale > seen.y + seen.height) {
            problems.push('case ' + n + "'s first difference (" + fu + ', ' + fv + ') is outside its crop');
        }
        await page.mouse.move(x + scale / 2, y + scale / 2);
        const text = await page.$eval('#info-' + n, e => e.textContent);
        if (!text.startsWith('view pixel (' + fu + ', ' + fv + ');')) {
            problems.push('pointing at case ' + n + "'s crop at its first difference shows " + text);
        }
        if (String(n) === point_case && fu === Number(u) && fv === Number(v) && text !== expected) {
            problems.push('pointing at the crop of case ' + n + ' shows "' + text + '", not "' + expected + '"');
        }
    }
}

(async () => {
    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
    if (process.getuid() === 0) {
        args.push('--no-sandbox'); // chromium refuses to run as root with its sandbox
    }
    const browser = await puppeteer.launch({executablePath: chromium, args, ignoreDefaultArgs: true,
                                            pipe: true});
    try {
        const page = await browser.newPage();
        page.on('console', m => { if (m.type() === 'error') problems.push('console error: ' + m.text()); });
        page.on('pageerror', e => problems.push('page error: ' + e.message));
        page.on('requestfailed', r => problems.push('request failed: ' + r.url()));
        await page.setViewport({width: 1600, height: 1000});
        await page.goto('file://' + page_path, {waitUntil: 'load'});

        const pictures = await page.$$eval('img', imgs => imgs.map(i => ({src: i.getAttribute('src'),
            ok: i.complete && i.naturalWidth > 0, pixelated: getComputedStyle(i).imageRendering})));
        for (const p of pictures) {
            if (!p.ok) problems.push('picture did not load: ' + p.src);
            if (p.pixelated !== 'pixelated') problems.push(p.src + ' is zoomed as ' + p.pixelated);
        }
        const shown = await page.$$eval('section.case', s => s.map(e => e.id));
        const want = failing.split(',').map(n => 'case-' + n);
        if (JSON.stringify(shown) !== JSON.stringify(want)) {
            problems.push('failing cases shown: ' + shown.join(' ') + ', not ' + want.join(' '));
        }
        // The toggle, the crop, the shot, the expected frame and the diff.
        if (pictures.length !== 5 * want.length) {
            problems.push(pictures.length + ' pictures, not five for each of ' + want.length + ' cases');
        }
        // The same pixel at two zooms, in each of the case's three pictures.
        for (const zoom of ['2', '4']) {
            await page.click('button[data-zoom="' + zoom + '"]');
            for (const what of ['toggle', 'shot', 'expected', 'diff']) {
                const img = await page.$('#case-' + point_case + ' img[alt="' + what + '"]');
                await img.scrollIntoView();
                const box = await img.boundingBox();
                const scale = box.width / Number(await img.evaluate(i => i.dataset.w));
                if (scale !== Number(zoom)) problems.push(what + ' at zoom ' + zoom + ' is drawn ' + scale + 'x');
                await page.mouse.move(box.x + (Number(u) + 0.5) * scale, box.y + (Number(v) + 0.5) * scale);
                const text = await page.$eval('#info-' + point_case, e => e.textContent);
                if (text !== expected) {
                    problems.push('pointing at ' + u + ',' + v + ' of ' + what + ' at zoom ' + zoom +
                                  ' shows "' + text + '", not "' + expected + '"');
                }
            }
        }
        await check_toggle(page);
        await check_crops(page);
    } finally {
        await browser.close();
    }
    if (problems.length > 0) {
        console.log(problems.join('\n'));
        process.exit(1);
    }
    console.log('report page: ' + failing.split(',').length +
                ' failing cases shown, pointing, the toggle and the crops work');
})().catch(e => { console.log('FAIL: ' + e.stack); process.exit(1); });
