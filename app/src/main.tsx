import { render } from 'preact';
import 'virtual:theme-tokens.css';
import './styles/index.css';
import { Gallery } from './components';
import { AppRoot } from './frame';
import { isPhone } from './phone';

// Before the first render: the phone layout hangs on this class, and it never changes.
if (isPhone) document.documentElement.classList.add('phone');

const Page = location.hash === '#gallery' ? Gallery : AppRoot;

render(<Page />, document.getElementById('root')!);
