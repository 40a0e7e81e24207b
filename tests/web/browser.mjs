// The page served by Python's plain static file server, as a user would
// serve it, and Debian's Chromium driven headless by playwright-core.
import { spawn } from 'node:child_process';

import { chromium } from 'playwright-core';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const SERVER_START_SECONDS = 10;

// Playwright gives every launch a fresh profile folder of its own.
const CHROMIUM_ARGUMENTS = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
];

// Serves `folder` on a free port of 127.0.0.1; resolves to { url, stop }.
export function serveFolder(folder) {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', folder],
                         { stdio: ['ignore', 'pipe', 'ignore'] });
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
            server.kill();
            reject(new Error(`python3 -m http.server did not start within ${SERVER_START_SECONDS} s`));
        }, SERVER_START_SECONDS * 1000);
        let said = '';
        server.stdout.on('data', (text) => {
            said += text;
            const port = said.match(/port (\d+)/)?.[1];
            if (!port) return;
            clearTimeout(timer);
            resolve({ url: `http://127.0.0.1:${port}/`, stop: () => server.kill() });
        });
        server.on('exit', (code) => reject(new Error(`python3 -m http.server ended with ${code}`)));
    });
}

export function launchChromium() {
    return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGUMENTS });
}

// A new page of the browser whose errors fail the test that reads them.
export async function openPage(browser, url) {
    const page = await browser.newPage({ viewport: { width: 1040, height: 560 } });
    page.problems = [];
    page.on('pageerror', (error) => page.problems.push(error.message));
    page.on('console', (message) => message.type() === 'error' && page.problems.push(message.text()));
    await page.goto(url);
    return page;
}
