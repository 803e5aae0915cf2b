import { render } from 'preact';
import 'virtual:theme-tokens.css';
import './styles/index.css';

function Root() {
  return <div class="app">Brindlewick</div>;
}

render(<Root />, document.getElementById('root')!);
