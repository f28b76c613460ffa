// Opens bakesuite's report page in headless chromium through puppeteer-core
// and checks it as a user would see it: no console error, every picture
// loaded, the failing cases shown, and pointing at a known pixel telling its
// cell, tile and indices.
// Usage: node report_page.js CHROMIUM PROFILE_DIR INDEX.HTML FAILING POINT_CASE U V EXPECTED_TEXT
'use strict';
const puppeteer = require('puppeteer-core');

const [chromium, profile, page_path, failing, point_case, u, v, expected] = process.argv.slice(2);
const problems = [];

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
        if (pictures.length !== 3 * want.length) {
            problems.push(pictures.length + ' pictures, not three for each of ' + want.length + ' cases');
        }
        // The same pixel at two zooms, in each of the case's three pictures.
        for (const zoom of ['2', '4']) {
            await page.click('button[data-zoom="' + zoom + '"]');
            for (const what of ['shot', 'expected', 'diff']) {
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
    } finally {
        await browser.close();
    }
    if (problems.length > 0) {
        console.log(problems.join('\n'));
        process.exit(1);
    }
    console.log('report page: ' + failing.split(',').length + ' failing cases shown, pointing works');
})().catch(e => { console.log('FAIL: ' + e.stack); process.exit(1); });
